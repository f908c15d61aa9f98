// Previews of the built-in pictures, made from the encoded JPEGs exactly as the viewer gets
// them: each sprite is blended with target * (1 - mask), then picture + target * (1 - picture),
// over grey, over a made-up scene, and in a mock viewer screen laid out as the HUD places it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "drawings.h"
#include "platform/jpeg.h"
#include "ui_layout.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION  // the one translation unit that writes PNGs
#include <stb_image_write.h>

namespace make_assets {

namespace {

// An 8-bit RGB image.
struct Image {
    // The pixels are packed with no padding between rows, three bytes each, so rgb holds w * h * 3
    // bytes and the row stride is w * 3, as the JPEG decoder and the PNG writer are told below.
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    // Does no bounds check, so callers clip first. The cast makes the product size_t instead of
    // int. Being non-const, it serves only writable images; code reading a const Image repeats the
    // index formula by hand.
    uint8_t* At(int x, int y) { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

// The colour is 0xRRGGBB: 0x8CCBFF would fill with 140, 203, 255.
Image Blank(int w, int h, uint32_t color) {
    Image im{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (int i = 0; i < w * h; ++i) {
        im.rgb[i * 3] = (color >> 16) & 255;
        im.rgb[i * 3 + 1] = (color >> 8) & 255;
        im.rgb[i * 3 + 2] = color & 255;
    }
    return im;
}

bool Decode(const std::vector<uint8_t>& jpg, Image* im, std::string* error) {
    // The header comes first because the pixel buffer must have its full size before the decoder
    // writes into it. If the decoding then fails, *im has already been replaced, so callers must
    // not use it after false.
    zelvo::jpeg::Header header;
    if (!zelvo::jpeg::ReadHeader(jpg.data(), jpg.size(), &header, error))
        return false;
    *im = Blank(header.width, header.height, 0);
    return zelvo::jpeg::DecodeRgb(jpg.data(), jpg.size(), im->rgb.data(), header.width * 3, error);
}

// A stand-in for a panorama: sky with a bright cloud, a horizon, dark ground and a white wall,
// so that the sprites are seen over light and dark.
Image Scene(int w, int h) {
    Image im = Blank(w, h, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Runs from 0 at the top row to just under 1 at the bottom one. Each part below
            // rescales it to its own s from 0 to 1: the sky reaches (230, 235, 245) at the
            // horizon, where the ground starts at (92, 104, 60), which leaves a hard edge.
            const float t = static_cast<float>(y) / h;
            float r, g, b;
            if (t < 0.58f) {
                const float s = t / 0.58f;
                r = 70 + 160 * s, g = 130 + 105 * s, b = 205 + 40 * s;
            } else {
                const float s = (t - 0.58f) / 0.42f;
                r = 92 - 60 * s, g = 104 - 66 * s, b = 60 - 34 * s;
            }
            // A Gaussian spot centred at 78% of the width and 10% of the height: weight 1 in the
            // middle, 1/e at 0.16 w to the side. Moving each channel towards 255 by this weight
            // cannot push it past 255, so the casts below stay in range.
            const float cloud = std::exp(-std::pow((x - 0.78f * w) / (0.16f * w), 2.0f) -
                                         std::pow((y - 0.1f * h) / (0.09f * h), 2.0f));
            r += (255 - r) * cloud, g += (255 - g) * cloud, b += (255 - b) * cloud;
            if (x < w * 0.2f && t > 0.45f && t < 0.9f)
                r = g = b = 236;  // a white wall
            if (x > w * 0.45f && x < w * 0.6f && t > 0.4f)
                r = 40, g = 30, b = 26;  // a dark door
            uint8_t* p = im.At(x, y);
            p[0] = static_cast<uint8_t>(r), p[1] = static_cast<uint8_t>(g);
            p[2] = static_cast<uint8_t>(b);
        }
    }
    return im;
}

// The two blend passes of one sprite, texel-exact.
void Blend(Image* target, const Image& pic, const Image& mask, int sx, int sy, int dx, int dy,
           int w, int h) {
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const int x = dx + i, y = dy + j;
            // Only the target is clipped, so sprites may hang over its edge. The source rectangle
            // must lie inside both pic and mask.
            if (x < 0 || y < 0 || x >= target->w || y >= target->h)
                continue;
            uint8_t* t = target->At(x, y);
            const uint8_t* p = &pic.rgb[(static_cast<size_t>(sy + j) * pic.w + sx + i) * 3];
            const uint8_t* m = &mask.rgb[(static_cast<size_t>(sy + j) * mask.w + sx + i) * 3];
            for (int c = 0; c < 3; ++c) {
                // The mask darkens the target first, then the picture is screened onto what is
                // left. With target 100, mask 0 and picture 128 the result is 128 + 100 * 127 /
                // 255, about 178; with mask 255 the target drops out and the picture's 128
                // remains.
                const float v = t[c] / 255.0f * (1 - m[c] / 255.0f);
                const float o = p[c] / 255.0f + v * (1 - p[c] / 255.0f);
                // Rounding instead of truncating keeps a texel that is black in both sheets from
                // darkening the target by one through float error.
                t[c] = static_cast<uint8_t>(std::lround(std::min(1.0f, o) * 255));
            }
        }
    }
}

// The veil quad at level 0.5: colour + target * (1 - colour).
void Veil(Image* im) {
    // Lifts black to 127 and leaves white practically white; 100 becomes 177.
    for (uint8_t& v : im->rgb)
        v = static_cast<uint8_t>(127 + v * (1 - 127 / 255.0f));
}

// Draws a number as the HUD does: right end at `right`, then its unit 3 pixels on.
void Number(Image* target, const Image& pic, const Image& mask, int value, int right, int top,
            const Rect& unit) {
    // The value must not be negative: a minus sign would give a digit index of -3.
    const std::string digits = std::to_string(value);
    // Digits have their own advances, so the total width is needed before the first one can be
    // placed to end at `right`.
    int width = 0;
    for (char c : digits)
        width += kDigitAdvance[c - '0'];
    int pen = right - width;
    for (char c : digits) {
        const int d = c - '0';
        // A whole digit cell is blended while the pen moves by the advance alone. Where cells
        // overlap, empty texels leave the neighbouring digit as it is.
        Blend(target, pic, mask, kDigitSourceX[d], 0, pen, top, kDigitWidth, kDigitHeight);
        pen += kDigitAdvance[d];
    }
    Blend(target, pic, mask, unit.x, unit.y, pen + kUnitGap, top, unit.w, unit.h);
}

// One mock viewer frame: progress or badge, zoom indicator, frame rate and corner label.
Image HudScreen(const Image& pic, const Image& mask, int W, int H, int progress, int zoomStep,
                int focal, int fps, int corner) {
    Image im = Scene(W, H);
    const auto sprite = [&](const Rect& r, int x, int y) {
        Blend(&im, pic, mask, r.x, r.y, x, y, r.w, r.h);
    };
    // While loading, zoomStep, focal and fps have no effect.
    if (progress < 100) {
        // Integer division: 41 gives 39, 99 gives 96. The fill is e + 7 wide from x = 10 and so
        // ends at e + 17, exactly where the cap begins; both must change together.
        const int e = progress * 97 / 100;
        sprite(kProgressFrame, 10, 10);
        Blend(&im, pic, mask, kProgressFill.x, kProgressFill.y, 10, 36, e + 7, kProgressFill.h);
        sprite(kProgressCap, e + 17, 36);
    } else {
        sprite(kLoadedBadge, 10, 10);
        // Steps above 6 share the last sprite. The step sprites differ in height, so each is
        // placed by its lower edge, which rests on the top of the base at H - 63.
        const Rect& step = kZoomStep[std::min(zoomStep, 6)];
        sprite(kZoomBase, W - 76, H - 63);
        sprite(step, W - 76, H - 63 - step.h);
        Number(&im, pic, mask, focal, W - 48, H - 30, kFocalUnit);
        Number(&im, pic, mask, fps, W - 46, 10, kRateUnit);
    }
    // Corners count clockwise from the top left, and `corner` must be 0 to 3. The label is blended
    // last, over what is already there; corner 0 is also the place of the progress frame or badge.
    const int cx[4] = {10, W - 153, W - 153, 10}, cy[4] = {10, 10, H - 36, H - 36};
    sprite(kCornerLabel, cx[corner], cy[corner]);
    return im;
}

// Repeats each pixel as a k by k block without interpolation, so single texels can be judged in
// the enlarged preview.
Image Scaled(const Image& im, int k) {
    Image out = Blank(im.w * k, im.h * k, 0);
    for (int y = 0; y < out.h; ++y) {
        for (int x = 0; x < out.w; ++x) {
            const uint8_t* s = &im.rgb[(static_cast<size_t>(y / k) * im.w + x / k) * 3];
            std::copy(s, s + 3, out.At(x, y));
        }
    }
    return out;
}

bool Write(const std::string& folder, const char* name, const Image& im, std::string* error) {
    const std::string path = folder + "/" + name;
    // The folder must already exist, since stb opens the path directly; it returns 0 on failure.
    if (!stbi_write_png(path.c_str(), im.w, im.h, 3, im.rgb.data(), im.w * 3)) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

// The keyboard band drawn as the viewer does on a 1280 x 1024 screen: fitted, centred.
Image KeyboardScreen(const Image& pic, const Image& mask, int band) {
    const int W = 1280, H = 1024;
    Image im = Scene(W, H);
    Veil(&im);
    // 380 / 512 equals 95 / 128, the share of the help page; a sheet 1024 high would split at row
    // 760.
    const int split = (pic.h * 380) >> 9;
    const int top = band == 0 ? 0 : split, h = band == 0 ? split : pic.h - split;
    // Texels are drawn one to one. A band larger than the screen would get a negative offset and
    // be clipped evenly by Blend.
    Blend(&im, pic, mask, 0, top, (W - pic.w) / 2, (H - h) / 2, pic.w, h);
    return im;
}

// The atlas in black on the veiled scene, as the diagnostics text is drawn.
Image AtlasScreen(const Atlas& atlas) {
    Image im = Scene(720, 400);
    Veil(&im);
    // The last two lines together show every ASCII glyph from 32 to 126.
    const char* lines[] = {
        "/home/user/Panoramas/360x180\xC2\xB0 Hall.360",
        "    Coordinate = -123.45, 12.00",
        "    Field of View = 83.97",
        "    Rotate =   12.00000,   -3.50000",
        "Key Definitions:",
        "    [Left Mouse Button, Space] - Go to the nearest area",
        "    [S]  - Screen Dimentions (1280 x 1024)",
        "    Used Texture Memory = 96 MB of 4096 MB (should be 96 MB)",
        "      x 1 Virtual-0 llvmpipe (LLVM 15.0.6, 256 bits)",
        " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`",
        "abcdefghijklmnopqrstuvwxyz{|}~ \xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F \xC3\xA7\xC3\xBD "
        "\xC3\x85\xC3\x89 \xC2\xB0\xC2\xB1\xC2\xA9",
    };
    int lineTop = 20;
    for (const char* text : lines) {
        int pen = 22;
        for (uint32_t cp : DecodeUtf8(text)) {
            // The atlas skips 127 to 159, so a code point is not simply an index and has to be
            // searched for.
            int g = -1;
            for (int i = 0; i < atlas.glyphCount; ++i) {
                if (atlas.codepoints[i] == cp)
                    g = i;
            }
            // ASCII leads the glyph order from 32 on, so "?" is glyph 31: with 16 columns, column
            // 15 of row 1.
            if (g < 0)
                g = '?' - 32;
            const int sx = (g % atlas.columns) * atlas.cellWidth;
            const int sy = (g / atlas.columns) * atlas.cellHeight;
            for (int y = 0; y < atlas.cellHeight; ++y) {
                for (int x = 0; x < atlas.cellWidth; ++x) {
                    // The cell starts originX left of the pen, which leaves room for strokes
                    // nudged to that side.
                    const int tx = pen - atlas.originX + x, ty = lineTop + y;
                    if (tx < 0 || ty < 0 || tx >= im.w || ty >= im.h)
                        continue;
                    const float c =
                        atlas.coverage[static_cast<size_t>(sy + y) * atlas.width + sx + x] / 255.0f;
                    uint8_t* t = im.At(tx, ty);
                    // Coverage acts as the opacity of black. Cells are wider than the advance and
                    // overlap, and multiplying keeps the strokes of both neighbours.
                    for (int k = 0; k < 3; ++k)
                        t[k] = static_cast<uint8_t>(t[k] * (1 - c));
                }
            }
            pen += atlas.advance[g];
        }
        lineTop += atlas.lineHeight;
    }
    return im;
}

}  // namespace

bool WritePreviews(const std::string& folder, const std::vector<uint8_t>& uiJpg,
                   const std::vector<uint8_t>& uiMaskJpg, const std::vector<uint8_t>& keyJpg,
                   const std::vector<uint8_t>& keyMaskJpg, const Atlas& atlas, std::string* error) {
    Image ui, uiMask, key, keyMask;
    if (!Decode(uiJpg, &ui, error) || !Decode(uiMaskJpg, &uiMask, error) ||
        !Decode(keyJpg, &key, error) || !Decode(keyMaskJpg, &keyMask, error)) {
        return false;
    }
    // Picture and mask come from one canvas, so the same rectangle fits both sheets.
    Image grey = Blank(ui.w, ui.h, 0x808080);
    Blend(&grey, ui, uiMask, 0, 0, 0, 0, ui.w, ui.h);
    Image sky = Scene(ui.w, ui.h);
    Blend(&sky, ui, uiMask, 0, 0, 0, 0, ui.w, ui.h);
    Image atlasImage = Blank(atlas.width, atlas.height, 0);
    for (size_t i = 0; i < atlas.coverage.size(); ++i) {
        atlasImage.rgb[i * 3] = atlasImage.rgb[i * 3 + 1] = atlasImage.rgb[i * 3 + 2] =
            atlas.coverage[i];
    }
    // The chain stops at the first failed write and leaves the earlier previews in place. The
    // frames at 0 and 99 show the ends of the progress bar, and zoom step 7 exercises the limit in
    // HudScreen.
    return Write(folder, "ui_picture.png", Scaled(ui, 3), error) &&
           Write(folder, "ui_mask.png", Scaled(uiMask, 3), error) &&
           Write(folder, "ui_over_grey.png", Scaled(grey, 3), error) &&
           Write(folder, "ui_over_scene.png", Scaled(sky, 3), error) &&
           Write(folder, "hud_loading.png",
                 Scaled(HudScreen(ui, uiMask, 400, 240, 41, 2, 20, 60, 2), 2), error) &&
           Write(folder, "hud_loading_0.png",
                 Scaled(HudScreen(ui, uiMask, 160, 70, 0, 2, 20, 60, 1), 4), error) &&
           Write(folder, "hud_loading_99.png",
                 Scaled(HudScreen(ui, uiMask, 160, 70, 99, 2, 20, 60, 1), 4), error) &&
           Write(folder, "hud_loaded.png",
                 Scaled(HudScreen(ui, uiMask, 400, 240, 100, 2, 20, 147, 3), 2), error) &&
           Write(folder, "hud_zoomed.png",
                 Scaled(HudScreen(ui, uiMask, 400, 240, 100, 7, 75, 58, 0), 2), error) &&
           Write(folder, "keyboard_picture.png", key, error) &&
           Write(folder, "keyboard_mask.png", keyMask, error) &&
           Write(folder, "keyboard_help.png", KeyboardScreen(key, keyMask, 0), error) &&
           Write(folder, "keyboard_reminder.png", KeyboardScreen(key, keyMask, 1), error) &&
           Write(folder, "font_atlas.png", Scaled(atlasImage, 4), error) &&
           Write(folder, "font_sample.png", Scaled(AtlasScreen(atlas), 2), error);
}

}  // namespace make_assets
