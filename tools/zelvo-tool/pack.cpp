// zelvo-tool pack: six cube-face JPEGs, or one equirectangular JPEG resampled into six faces,
// into a ".360" panorama file with its thumbnail (the view the viewer opens with) and trailer.
// A photo carrying Photo Sphere metadata is placed by it. The file appears under its name only
// when it is complete.
#include <cstring>
#include <string>
#include <vector>

#include "app/view360.h"
#include "commands.h"
#include "platform/jpeg.h"
#include "render/cube_faces.h"
#include "render/panorama_file.h"
#include "render/photo.h"
#include "tool_files.h"

namespace zelvo::tool {

namespace {

// Turns the command line into one panorama file along one of two paths, which both fill the same
// pair of results: a list of encoded faces and a thumbnail. ParseOptions runs first, so the later
// steps can rely on having either exactly six face paths or one picture path. PackFaceFiles keeps
// the input bytes and decodes them only for the thumbnail, while PackEquirect leaves both results
// to PackPhoto. PackCommand joins the results and writes them only after the chosen path has
// returned 0.
constexpr const char* kCommand = "pack";
constexpr int kDefaultQuality = 90;
constexpr int kDefaultThumbnailWidth = 160;
constexpr int kDefaultThumbnailHeight = 120;
constexpr int kMaxFaceSize = 8192;
constexpr int kMinFaceSize = 8;

struct PackOptions {
    std::string output;
    std::string equirect;
    std::vector<std::string> faces;
    int faceSize = 0;  // 0: from the picture's width
    int quality = kDefaultQuality;
    int thumbnailWidth = kDefaultThumbnailWidth;
    int thumbnailHeight = kDefaultThumbnailHeight;
};

// The frame type of a JPEG: the n of its first SOFn marker, -1 when none is found.
int JpegFrameType(const std::vector<uint8_t>& bytes) {
    // Skips the two bytes of the start-of-image marker. The loop bound keeps a marker and its two
    // length bytes readable in each round.
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF)
            return -1;
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // C4, C8 and CC lie in the SOF range but are not frame headers (Huffman tables, a reserved
        // code, arithmetic conditioning). Marker C0 gives 0 and C2, progressive, gives 2.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker - 0xC0;
        // After end of image or start of scan there are no more length-prefixed segments to step
        // over, so the search ends.
        if (marker == 0xD9 || marker == 0xDA)
            return -1;
        // The big-endian length counts its own two bytes but not the marker, hence the extra 2: FF
        // E0 00 10 moves on by 18. Even a length of 0 moves forward, so the loop ends on damaged
        // data.
        at += 2 + (static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3]);
    }
    return -1;
}

// One face file read and checked: a baseline JPEG with a square picture.
bool ReadFaceFile(const std::string& path, std::vector<uint8_t>* bytes, int* side,
                  std::string* error) {
    std::string why;
    if (!ReadWholeFile(path, bytes, &why)) {
        *error = path + ": " + why;
        return false;
    }
    jpeg::Header header;
    if (!jpeg::ReadHeader(bytes->data(), bytes->size(), &header, &why)) {
        *error = path + ": not a JPEG image";
        return false;
    }
    const int frame = JpegFrameType(*bytes);
    // Frame types 0 and 1 pass. A progressive file (2) and one without a frame header (-1) are
    // refused with the same message.
    if (frame != 0 && frame != 1) {
        *error = path + ": not a baseline JPEG (the viewer decodes baseline images only)";
        return false;
    }
    if (header.width != header.height) {
        *error = path + ": not square (" + std::to_string(header.width) + " x " +
                 std::to_string(header.height) + ")";
        return false;
    }
    *side = header.width;
    return true;
}

// Rows are packed at three bytes a pixel. Failure is reported as an image without pixels, which
// the caller tests for, with the reason in error.
RgbImage DecodeToRgb(const std::vector<uint8_t>& bytes, int width, int height, std::string* error) {
    RgbImage image(width, height);
    if (!jpeg::DecodeRgb(bytes.data(), bytes.size(), image.pixels.data(), width * 3, error))
        return RgbImage();
    return image;
}

PanoramaPackOptions PackOptionsOf(const PackOptions& options) {
    PanoramaPackOptions o;
    o.faceSize = options.faceSize;
    o.quality = options.quality;
    o.thumbnailWidth = options.thumbnailWidth;
    o.thumbnailHeight = options.thumbnailHeight;
    return o;
}

// Faces given as files: stored byte for byte.
int PackFaceFiles(const PackOptions& options, std::vector<std::vector<uint8_t>>* faces,
                  std::vector<uint8_t>* thumbnail) {
    std::string error;
    int firstSide = 0;
    for (int f = 0; f < 6; ++f) {
        std::vector<uint8_t> bytes;
        int side = 0;
        // Indexing up to 5 relies on ParseOptions having insisted on six paths for this mode.
        if (!ReadFaceFile(options.faces[static_cast<size_t>(f)], &bytes, &side, &error))
            return Refuse(kCommand, error);
        // The front face sets the side that the other five must match, so the decoding below can
        // use firstSide for each of them.
        if (f == 0)
            firstSide = side;
        if (side != firstSide) {
            return Refuse(kCommand, options.faces[static_cast<size_t>(f)] + ": side " +
                                        std::to_string(side) + " differs from the front face's " +
                                        std::to_string(firstSide));
        }
        faces->push_back(std::move(bytes));
    }
    // The border is taken off both sides, so a face no wider than two borders would have no
    // picture left inside.
    if (firstSide <= 2 * kDefaultBorder)
        return Refuse(kCommand, options.faces[0] + ": faces must be wider than their borders");
    // Decoded one at a time and shrunk at once, so that large faces never sit in memory six
    // times over.
    std::vector<RgbImage> shrunk;
    const int factor = ThumbnailShrinkFactor(firstSide);
    for (int f = 0; f < 6; ++f) {
        RgbImage rgb = DecodeToRgb((*faces)[static_cast<size_t>(f)], firstSide, firstSide, &error);
        if (rgb.pixels.empty())
            return Refuse(kCommand, options.faces[static_cast<size_t>(f)] + ": " + error);
        shrunk.push_back(ShrinkImage(rgb, factor));
    }
    // The border shrinks with the faces and is kept as a fraction, since the factor need not
    // divide it: 3 pixels at factor 2 would be 1.5.
    if (!MakeCubeThumbnail(shrunk, static_cast<double>(kDefaultBorder) / factor,
                           PackOptionsOf(options), thumbnail, &error))
        return Refuse(kCommand, "thumbnail: " + error);
    return 0;
}

// One equirectangular picture (a panorama photo, placed by its Photo Sphere metadata where it
// has any) resampled into the six faces.
int PackEquirect(const PackOptions& options, std::vector<std::vector<uint8_t>>* faces,
                 std::vector<uint8_t>* thumbnail) {
    std::string error;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(options.equirect, &bytes, &error))
        return Refuse(kCommand, options.equirect + ": " + error);
    PhotoInfo info;
    if (!InspectPhoto(bytes.data(), bytes.size(), &info, &error)) {
        // The packer's own words for a picture that is no panorama.
        const std::string notPanorama = "not a full-sphere panorama";
        // rfind from position 0 is a prefix test. Only the opening words are swapped, and whatever
        // detail follows them is kept.
        if (error.rfind(notPanorama, 0) == 0)
            error = "not an equirectangular picture" + error.substr(notPanorama.size());
        return Refuse(kCommand, options.equirect + ": " + error);
    }
    if (!PackPhoto(bytes.data(), bytes.size(), info, PackOptionsOf(options), faces, thumbnail,
                   &error))
        return Refuse(kCommand, options.equirect + ": " + error);
    return 0;
}

// Options and face files may come in any order, so the rules on how they combine are checked after
// the loop. argv[0] is already the first argument, not the command's name.
bool ParseOptions(int argc, char** argv, PackOptions* options, std::string* error) {
    auto fail = [error](const std::string& why) {
        *error = why;
        return false;
    };
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        // Tested before each ++i, so that an option standing last never reads past the arguments.
        // The value itself is taken as it stands: in "-o --quality" the output is named
        // "--quality".
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(a, "-o") == 0 || std::strcmp(a, "--output") == 0) {
            if (!hasValue)
                return fail("-o needs a file name");
            options->output = argv[++i];
        } else if (std::strcmp(a, "--equirect") == 0) {
            if (!hasValue)
                return fail("--equirect needs a picture");
            options->equirect = argv[++i];
        } else if (std::strcmp(a, "--face-size") == 0) {
            if (!hasValue || !ParseInt(argv[++i], kMinFaceSize, kMaxFaceSize, &options->faceSize))
                return fail("--face-size takes a number from 8 to 8192");
        } else if (std::strcmp(a, "--quality") == 0) {
            if (!hasValue || !ParseInt(argv[++i], 1, 100, &options->quality))
                return fail("--quality takes a number from 1 to 100");
        } else if (std::strcmp(a, "--thumbnail-size") == 0) {
            if (!hasValue ||
                !ParseSize(argv[++i], 8, 1024, &options->thumbnailWidth, &options->thumbnailHeight))
                return fail("--thumbnail-size takes WxH, each from 8 to 1024");
        } else if (a[0] == '-' && a[1] != 0) {
            // A lone "-" does not come here; it counts as a face path.
            return fail(std::string("unknown option ") + a);
        } else {
            options->faces.emplace_back(a);
        }
    }
    if (options->output.empty())
        return fail("-o OUT.360 is missing");
    if (options->equirect.empty() && options->faces.size() != 6)
        return fail("six faces are needed: FRONT RIGHT BACK LEFT UP DOWN");
    if (!options->equirect.empty() && !options->faces.empty())
        return fail("--equirect takes no face files");
    // The smallest size accepted is 8, so a nonzero faceSize means that the option was given.
    if (options->equirect.empty() && options->faceSize)
        return fail("--face-size goes with --equirect only");
    return true;
}

int PackCommand(int argc, char** argv) {
    PackOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error))
        return Refuse(kCommand, error);
    std::vector<std::vector<uint8_t>> faces;
    std::vector<uint8_t> thumbnail;
    // Exactly one of the two modes is set after parsing, so an empty equirect path means six face
    // files. Each helper has already printed its reason when it returns nonzero, and the status is
    // passed on unchanged.
    const int status = options.equirect.empty() ? PackFaceFiles(options, &faces, &thumbnail)
                                                : PackEquirect(options, &faces, &thumbnail);
    if (status != 0)
        return status;
    std::vector<uint8_t> file;
    // The file is built whole in memory first. If building fails, the || skips the write, and an
    // existing output file stays as it was.
    if (!BuildCubePanoramaFile(faces, thumbnail, &file, &error) ||
        !WriteFileAtomically(options.output, file, &error))
        return Refuse(kCommand, options.output + ": " + error);
    return 0;
}

const CommandRegistration kRegistration{{
    "pack",
    10,
    "pack -o OUT.360 FRONT RIGHT BACK LEFT UP DOWN [--quality Q] [--thumbnail-size WxH]\n"
    "pack --equirect IN.jpg -o OUT.360 [--face-size N] [--quality Q] [--thumbnail-size WxH]",
    "six cube faces, or one equirectangular picture, into a .360 panorama file",
    PackCommand,
}};

}  // namespace

}  // namespace zelvo::tool
