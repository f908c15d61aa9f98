// make-assets: draws the built-in pictures at build time and writes them where the build
// needs them.
//
//   make-assets --fonts DIR --source FILE --bin DIR [--preview DIR]
//
// --fonts   the DejaVu font folder (fonts-dejavu-core)
// --source  the C++ source to generate: the four JPEGs, the font atlas and the window icon as
//           constant data
// --bin     the folder of the built programs: receives "ui.jpg", "ui_mask.jpg",
//           "ui_keyboard.jpg", "ui_keyboard_mask.jpg" and a "360.pan" without records, the
//           files an export copies next to the viewer
// --preview a folder for PNG previews of the pictures, for people checking them
// --icons   a folder that receives the application icon as a hicolor theme tree:
//           <size>x<size>/apps/zelvo.png for every size of kIconSizes and scalable/apps/zelvo.svg
//
// Every output is written to a temporary name and renamed, so an interrupted build never
// leaves a half-written picture that a later build would take as done.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drawings.h"
#include "package/file_io.h"
#include "platform/builtin_pictures.h"
#include "platform/jpeg.h"
#include "ui_layout.h"

namespace make_assets {

namespace {

// Constants --------------------------------------------------------------------------------

// Full chroma, and the lowest quality from kMinQuality up at which the colour key (pure black)
// comes through the compression unchanged: no sprite texel decodes as black, no empty texel
// as anything else.
constexpr int kMinQuality = 95;

// How the viewer's 16-bit textures see a decoded texel. Truncation to 5-6-5 turns a texel black
// (transparent) when red and blue are below 8 and green below 4. Before that the viewer may
// dither: the error it carries from earlier texels pulls a channel down by up to 7 (5 bits) or
// 3 (6 bits). An empty texel must stay black even undithered; a sprite texel must stay
// visible even after the largest pull.
bool TruncatesToBlack(const uint8_t* rgb) {
    return rgb[0] < 8 && rgb[1] < 4 && rgb[2] < 8;
}
bool MayDitherToBlack(const uint8_t* rgb) {
    return rgb[0] < 15 && rgb[1] < 7 && rgb[2] < 15;
}

// A "360.pan" without records: the link reader takes only lines that start with a quoted
// name, so these comment lines are skipped.
constexpr const char* kEmptyLinkFile =
    "# 360.pan - area links of a walk-through; this one holds none.\n"
    "# One link per line: \"from area\" yaw pitch fov \"to area\" yaw pitch fov\n"
    "# (degrees): in the area \"from area\", looking at yaw and pitch, a click walks to\n"
    "# \"to area\", zooming in to fov first; the new area opens at its own yaw, pitch and fov.\n";

struct Options {
    std::string fonts, source, bin, preview, icons;
};

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string* target = nullptr;
        if (!std::strcmp(argv[i], "--fonts"))
            target = &options->fonts;
        if (!std::strcmp(argv[i], "--source"))
            target = &options->source;
        if (!std::strcmp(argv[i], "--bin"))
            target = &options->bin;
        if (!std::strcmp(argv[i], "--preview"))
            target = &options->preview;
        if (!std::strcmp(argv[i], "--icons"))
            target = &options->icons;
        if (!target || i + 1 >= argc)
            return false;
        *target = argv[++i];
    }
    return !options->fonts.empty() && !options->source.empty() && !options->bin.empty();
}

// Writes bytes to path through a temporary file, so that an interrupted build never leaves a
// half-drawn picture for the next one to take as done.
bool WriteFile(const std::string& path, const void* data, size_t size, std::string* error) {
    if (zelvo::WriteFileAtomically(path, data, size, zelvo::OrdinaryFileMode()) != 0) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool WriteFile(const std::string& path, const std::string& text, std::string* error) {
    return WriteFile(path, text.data(), text.size(), error);
}

// An encoded mask and picture pair.
struct Pair {
    std::vector<uint8_t> picture, mask;
};

// Counts the texels whose transparency the compression changed: coloured sprite texels turned
// black (holes punched by the colour key) and texels outside every sprite (where the painted
// mask is black) turned visible (specks).
bool KeyIntact(const std::vector<uint8_t>& painted, const std::vector<uint8_t>& paintedMask,
               const std::vector<uint8_t>& jpg, int w, size_t* holes, size_t* specks,
               std::string* error) {
    std::vector<uint8_t> decoded(painted.size());
    if (!zelvo::jpeg::DecodeRgb(jpg.data(), jpg.size(), decoded.data(), w * 3, error)) {
        return false;
    }
    *holes = *specks = 0;
    for (size_t i = 0; i < decoded.size(); i += 3) {
        const bool wasInk = std::max({painted[i], painted[i + 1], painted[i + 2]}) >= kMinInk;
        const bool wasEmpty = !paintedMask[i] && !paintedMask[i + 1] && !paintedMask[i + 2];
        *holes += wasInk && MayDitherToBlack(&decoded[i]);
        *specks += wasEmpty && !TruncatesToBlack(&decoded[i]);
    }
    return true;
}

// Encodes RGB rows at the lowest quality that keeps the colour key intact.
bool EncodeKeyed(const std::vector<uint8_t>& rgb, const std::vector<uint8_t>& paintedMask, int w,
                 int h, const std::string& name, std::vector<uint8_t>* jpg, std::string* error) {
    for (int quality = kMinQuality; quality <= 100; ++quality) {
        if (!zelvo::jpeg::EncodeRgb(rgb.data(), w, h, w * 3, quality, zelvo::jpeg::Chroma::Full444,
                                    jpg, error)) {
            return false;
        }
        size_t holes, specks;
        if (!KeyIntact(rgb, paintedMask, *jpg, w, &holes, &specks, error)) {
            return false;
        }
        if (holes == 0 && specks == 0) {
            std::printf("make-assets: %s: %dx%d, quality %d, %zu bytes\n", name.c_str(), w, h,
                        quality, jpg->size());
            return true;
        }
    }
    *error = name + ": even at quality 100 the compression moves texels across the colour key";
    return false;
}

// Splits a canvas into its picture and mask and encodes both.
bool EncodePair(const Canvas& canvas, const std::string& name, Pair* pair, std::string* error) {
    std::vector<uint8_t> picture, mask;
    canvas.Split(&picture, &mask);
    const int w = canvas.width(), h = canvas.height();
    return EncodeKeyed(picture, mask, w, h, name + ".jpg", &pair->picture, error) &&
           EncodeKeyed(mask, mask, w, h, name + "_mask.jpg", &pair->mask, error);
}

// C++ source text of a byte array.
std::string ByteArray(const char* name, const std::vector<uint8_t>& bytes) {
    std::string out = "alignas(16) const uint8_t ";
    out += name;
    out += "[] = {";
    char number[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0)
            out += "\n";
        std::snprintf(number, sizeof number, "%u,", bytes[i]);
        out += number;
    }
    out += "\n};\n";
    out += "const size_t " + std::string(name) + "Size = sizeof " + name + ";\n\n";
    return out;
}

std::string GeneratedSource(const Pair& ui, const Pair& keyboard, const Atlas& atlas,
                            const std::vector<uint8_t>& iconRgba) {
    std::string out =
        "// Generated by make-assets from the DejaVu fonts at build time; not to be edited.\n"
        "#include \"builtin_data.h\"\n\nnamespace zelvo::builtin_data {\n\n";
    out += ByteArray("kUiJpg", ui.picture);
    out += ByteArray("kUiMaskJpg", ui.mask);
    out += ByteArray("kKeyboardJpg", keyboard.picture);
    out += ByteArray("kKeyboardMaskJpg", keyboard.mask);
    out += ByteArray("kFontCoverage", atlas.coverage);
    out += ByteArray("kFontAdvance", atlas.advance);
    out += ByteArray("kAppIconRgba", iconRgba);
    char metrics[512];
    std::snprintf(metrics, sizeof metrics,
                  "const FontAtlas kFont = {kFontCoverage, %d, %d, %d, %d, %d, %d, %d, %d, %d, "
                  "kFontAdvance};\n\n",
                  atlas.width, atlas.height, atlas.columns, atlas.cellWidth, atlas.cellHeight,
                  atlas.originX, atlas.baseline, atlas.lineHeight, atlas.glyphCount);
    out += metrics;
    out += "}  // namespace zelvo::builtin_data\n";
    return out;
}

// The sizes of the hicolor theme's fixed-size folders that desktops look in for an application.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// The icon tree below folder (the folders themselves are made by the build).
bool WriteIcons(const std::string& folder, std::string* error) {
    for (const int size : kIconSizes) {
        std::vector<uint8_t> png;
        const std::string side = std::to_string(size);
        if (!EncodeRgbaPng(DrawAppIcon(size), &png)) {
            *error = "the icon of " + side + " pixels cannot be encoded";
            return false;
        }
        if (!WriteFile(folder + "/" + side + "x" + side + "/apps/zelvo.png", png.data(), png.size(),
                       error))
            return false;
    }
    return WriteFile(folder + "/scalable/apps/zelvo.svg", AppIconSvg(), error);
}

int Run(const Options& options) {
    std::string error;
    Fonts fonts;
    if (!LoadFonts(options.fonts, &fonts, &error)) {
        std::fprintf(stderr, "make-assets: %s\n", error.c_str());
        return 1;
    }
    Pair ui, keyboard;
    const Atlas atlas = DrawFontAtlas(fonts.mono);
    // The window's icon is the theme's icon drawn once more at its size.
    std::vector<uint8_t> iconRgba;
    DrawAppIcon(zelvo::kAppIconSide).Rgba(&iconRgba);
    const std::string& bin = options.bin;
    const bool ok =
        EncodePair(DrawUiSheet(fonts), "ui", &ui, &error) &&
        EncodePair(DrawKeyboardPages(fonts), "ui_keyboard", &keyboard, &error) &&
        WriteFile(bin + "/ui.jpg", ui.picture.data(), ui.picture.size(), &error) &&
        WriteFile(bin + "/ui_mask.jpg", ui.mask.data(), ui.mask.size(), &error) &&
        WriteFile(bin + "/ui_keyboard.jpg", keyboard.picture.data(), keyboard.picture.size(),
                  &error) &&
        WriteFile(bin + "/ui_keyboard_mask.jpg", keyboard.mask.data(), keyboard.mask.size(),
                  &error) &&
        WriteFile(bin + "/360.pan", std::string(kEmptyLinkFile), &error) &&
        WriteFile(options.source, GeneratedSource(ui, keyboard, atlas, iconRgba), &error) &&
        (options.icons.empty() || WriteIcons(options.icons, &error)) &&
        (options.preview.empty() || WritePreviews(options.preview, ui.picture, ui.mask,
                                                  keyboard.picture, keyboard.mask, atlas, &error));
    if (!ok) {
        std::fprintf(stderr, "make-assets: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

bool LoadFonts(const std::string& folder, Fonts* fonts, std::string* error) {
    return fonts->sans.Load(folder + "/DejaVuSans.ttf", error) &&
           fonts->sansBold.Load(folder + "/DejaVuSans-Bold.ttf", error) &&
           fonts->condensed.Load(folder + "/DejaVuSansCondensed.ttf", error) &&
           fonts->condensedBold.Load(folder + "/DejaVuSansCondensed-Bold.ttf", error) &&
           fonts->mono.Load(folder + "/DejaVuSansMono.ttf", error);
}

}  // namespace make_assets

int main(int argc, char** argv) {
    make_assets::Options options;
    if (!make_assets::ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: make-assets --fonts DIR --source FILE --bin DIR [--preview DIR] "
                     "[--icons DIR]\n");
        return 2;
    }
    return make_assets::Run(options);
}
