// The painter of the built-in pictures: signed-distance shapes, stb_truetype text, blur and
// the mask/picture split.
#include "raster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#define STB_TRUETYPE_IMPLEMENTATION  // the one translation unit that holds stb_truetype
#include <stb_truetype.h>

namespace make_assets {

namespace {

// Turns shapes given as distance functions, and text, into anti-aliased coverage, then composites
// it onto a float canvas and exports 8-bit pixels. A shape is a closure sampled at pixel centres;
// its distance becomes coverage, and Canvas blends the shader's colour with it into premultiplied
// colour and alpha. Text takes a detour: Font rasterises glyphs into a Layer, which can also be
// blurred for a halo, and FillLayer then paints that layer. A font has to be loaded before it
// measures or draws. Paint order matters, since later paint covers earlier paint, and Rgba or
// Split read the finished sheet.
float Clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// Box-filtered coverage of a pixel from the signed distance at its centre.
float CoverageOf(float distance) {
    // The edge ramp is one pixel wide: a distance of -0.5 or less gives 1, 0 gives 0.5, 0.25 gives
    // 0.25, and 0.5 or more gives 0.
    return Clamp01(0.5f - distance);
}

// Views the opaque byte buffer as the stb_truetype struct. It is meaningful only after Load has
// sized the buffer and initialised the struct in it.
const stbtt_fontinfo* Info(const std::vector<unsigned char>& bytes) {
    return reinterpret_cast<const stbtt_fontinfo*>(bytes.data());
}

// One pass of a box blur of half width h along rows (dx = 1) or columns.
void BoxPass(std::vector<float>* v, int width, int height, int h, bool alongRows) {
    const int lines = alongRows ? height : width;
    const int length = alongRows ? width : height;
    // The window still needs source values that lie behind the write position, so results go to a
    // second buffer and are copied back once the line is done.
    std::vector<float> line(length), out(length);
    const float scale = 1.0f / (2 * h + 1);
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < length; ++i) {
            line[i] = alongRows ? (*v)[static_cast<size_t>(l) * width + i]
                                : (*v)[static_cast<size_t>(i) * width + l];
        }
        float sum = 0;
        // Primes the window for position 0. Positions outside the line count as 0 while the
        // divisor stays 2h + 1, so coverage fades near the borders.
        for (int i = -h; i <= h; ++i)
            sum += (i >= 0 && i < length) ? line[i] : 0;
        for (int i = 0; i < length; ++i) {
            out[i] = sum * scale;
            const int add = i + h + 1, drop = i - h;
            if (add < length)
                sum += line[add];
            if (drop >= 0)
                sum -= line[drop];
        }
        for (int i = 0; i < length; ++i) {
            if (alongRows) {
                (*v)[static_cast<size_t>(l) * width + i] = out[i];
            } else {
                (*v)[static_cast<size_t>(i) * width + l] = out[i];
            }
        }
    }
}

}  // namespace

// Colours and shaders -----------------------------------------------------------------------

Color Hex(uint32_t rgb) {
    // Bits above the low 24 are ignored. 0xFF8000 gives red 1, green 128/255 (about 0.502) and
    // blue 0.
    return {((rgb >> 16) & 255) / 255.0f, ((rgb >> 8) & 255) / 255.0f, (rgb & 255) / 255.0f};
}

// t is not clamped here, so values outside 0..1 extrapolate; VerticalGradient clamps before it
// calls.
Color Mix(Color a, Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Shader Solid(Color c) {
    return [c](float, float) { return c; };
}

Shader VerticalGradient(float y0, Color top, float y1, Color bottom) {
    // Rows beyond either end keep that end's colour. From y0 = 10 to y1 = 20, y = 12.5 gives t =
    // 0.25. The two rows must differ, because their difference is the divisor.
    return [=](float, float y) { return Mix(top, bottom, Clamp01((y - y0) / (y1 - y0))); };
}

// Shapes -------------------------------------------------------------------------------------

Sdf RoundRect(float x0, float y0, float x1, float y1, float radius) {
    const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // Half extents of the inner rectangle that remains after taking the radius off each side;
    // growing it by the radius restores the full size with round corners. The radius should
    // therefore not exceed half the shorter side.
    const float hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
    return [=](float x, float y) {
        const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
        const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
        // The root measures points outside the inner rectangle, the min term those inside it; one
        // of the two is 0. For a 10 by 10 square at the origin with radius 2, the half extents are
        // 3: (10, 5) gives 2 + 0 - 2 = 0, on the edge, and the corner (10, 10) gives about 2.83 -
        // 2 = 0.83, outside.
        return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
    };
}

Sdf Circle(float cx, float cy, float radius) {
    return [=](float x, float y) { return std::hypot(x - cx, y - cy) - radius; };
}

Sdf Capsule(float ax, float ay, float bx, float by, float radius) {
    return [=](float x, float y) {
        const float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
        const float len2 = dx * dx + dy * dy;
        // t is the place along the segment nearest to the point, and clamping it to the ends is
        // what makes the caps round. When both ends coincide the length is 0; t = 0 then avoids
        // the division and the shape becomes a circle.
        const float t = len2 > 0 ? Clamp01((px * dx + py * dy) / len2) : 0;
        return std::hypot(px - dx * t, py - dy * t) - radius;
    };
}

Sdf Union(Sdf a, Sdf b) {
    // A point is inside the union when either distance is negative, hence the minimum. The closure
    // holds its own copies of both shapes, so it can outlive the arguments.
    return [a, b](float x, float y) { return std::min(a(x, y), b(x, y)); };
}

Sdf Subtract(Sdf a, Sdf b) {
    // Negating b swaps its inside and outside, so this is the intersection of a with everything
    // outside b.
    return [a, b](float x, float y) { return std::max(a(x, y), -b(x, y)); };
}

Sdf Intersect(Sdf a, Sdf b) {
    return [a, b](float x, float y) { return std::max(a(x, y), b(x, y)); };
}

Sdf Outline(Sdf shape, float width) {
    // The absolute value folds the inside onto the outside, so the distance is measured from the
    // line itself. With width 2, points 1 pixel to either side of the original edge give 0.
    return [shape, width](float x, float y) { return std::fabs(shape(x, y)) - width / 2; };
}

// Layer --------------------------------------------------------------------------------------

Layer::Layer(int width, int height)
    : width_(width), height_(height), v_(static_cast<size_t>(width) * height, 0.0f) {}

// Reads outside the layer return 0, matching Add, which drops writes there. Ref has no such check
// and needs coordinates in range.
float Layer::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    return v_[static_cast<size_t>(y) * width_ + x];
}

void Layer::Add(int x, int y, float c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    float& v = Ref(x, y);
    // Coverage is summed, not composited: two halves of 0.5 that meet in one pixel make 1, where
    // Canvas::Paint would reach only 0.75.
    v = std::min(1.0f, v + c);
}

// Only pixels inside box are sampled, so the box must also enclose the half-pixel soft edge or the
// shape is cut off there.
void Layer::AddShape(Box box, const Sdf& sdf) {
    for (int y = std::max(0, box.y0); y < std::min(height_, box.y1); ++y) {
        for (int x = std::max(0, box.x0); x < std::min(width_, box.x1); ++x) {
            Add(x, y, CoverageOf(sdf(x + 0.5f, y + 0.5f)));
        }
    }
}

void Layer::Blur(float radius) {
    // Converts the radius to the half width of one box: radius 5 gives 2.94, rounded to 3. The
    // minimum of 1 means that even radius 0 blurs a little. Three passes spread ink up to 3h
    // pixels, here 9, and whatever would land outside the layer is lost, so the layer needs that
    // much margin.
    const int h = std::max(1, static_cast<int>(std::lround(radius / 1.7f)));
    for (int pass = 0; pass < 3; ++pass) {
        BoxPass(&v_, width_, height_, h, true);
        BoxPass(&v_, width_, height_, h, false);
    }
}

void Layer::Gain(float gain) {
    for (float& v : v_)
        v = std::min(1.0f, v * gain);
}

// Font ---------------------------------------------------------------------------------------

std::vector<uint32_t> DecodeUtf8(const std::string& text) {
    std::vector<uint32_t> out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned lead = s[i];
        // The high bits of the lead byte tell how many continuation bytes follow; -1 marks a byte
        // that cannot start a sequence.
        const int extra = lead < 0x80             ? 0
                          : (lead & 0xE0) == 0xC0 ? 1
                          : (lead & 0xF0) == 0xE0 ? 2
                          : (lead & 0xF8) == 0xF0 ? 3
                                                  : -1;
        // The shift leaves just the payload bits of the lead: 0x7F, 0x1F, 0x0F or 0x07 for 0 to 3
        // extra bytes. For C3 A9, 0xC3 & 0x1F = 3, and the loop below makes (3 << 6) | 0x29 =
        // 0xE9.
        uint32_t cp = extra < 0 ? 0 : lead & (0x7Fu >> (extra ? extra + 1 : 0));
        // Checking the length first keeps the loop from reading past the end when a sequence is
        // truncated.
        bool ok = extra >= 0 && i + extra < n;
        for (int k = 1; ok && k <= extra; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        out.push_back(ok ? cp : 0xFFFD);
        // After a malformed sequence only one byte is skipped, so decoding resumes at the next
        // possible lead. A text that ends in E2 82 gives two U+FFFD.
        i += ok ? extra + 1 : 1;
    }
    return out;
}

// Reads the whole file before initialising the face, because the face keeps a pointer into data_
// that would dangle if the vector grew afterwards. If the file cannot be opened, a previously
// loaded font is left as it was; a later failure has already replaced it.
bool Font::Load(const std::string& path, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open the font " + path;
        return false;
    }
    data_.clear();
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data_.insert(data_.end(), chunk, chunk + n);
    std::fclose(f);
    info_.assign(sizeof(stbtt_fontinfo), 0);
    auto* info = reinterpret_cast<stbtt_fontinfo*>(info_.data());
    // Index 0 selects the first face when the file is a font collection; a negative offset means
    // the data was not recognised as a font.
    const int offset = stbtt_GetFontOffsetForIndex(data_.data(), 0);
    if (data_.size() < 12 || offset < 0 || !stbtt_InitFont(info, data_.data(), offset)) {
        *error = "not a TrueType font: " + path;
        return false;
    }
    return true;
}

float Font::Ascent(float size) const {
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(Info(info_), &ascent, &descent, &gap);
    // The scale maps the em square to size, not the height from ascent to descent, so the ascent
    // and descent together need not equal size.
    return ascent * stbtt_ScaleForMappingEmToPixels(Info(info_), size);
}

float Font::Descent(float size) const {
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(Info(info_), &ascent, &descent, &gap);
    // stb_truetype reports the descent as a coordinate with y up, normally negative below the
    // baseline; the sign is flipped to give a positive depth.
    return -descent * stbtt_ScaleForMappingEmToPixels(Info(info_), size);
}

// Advance of a single code point without kerning, so adding these up can differ from Measure.
float Font::AdvanceOf(uint32_t codepoint, float size) const {
    int advance, bearing;
    stbtt_GetCodepointHMetrics(Info(info_), static_cast<int>(codepoint), &advance, &bearing);
    return advance * stbtt_ScaleForMappingEmToPixels(Info(info_), size);
}

// Walks the pen just as Draw does, with kerning between neighbours and none after the last code
// point. The result is the pen's travel; ink may stick out at either end.
float Font::Measure(const std::string& text, float size, float scaleX) const {
    const float scale = stbtt_ScaleForMappingEmToPixels(Info(info_), size);
    float x = 0;
    const std::vector<uint32_t> cps = DecodeUtf8(text);
    for (size_t i = 0; i < cps.size(); ++i) {
        int advance, bearing;
        stbtt_GetCodepointHMetrics(Info(info_), static_cast<int>(cps[i]), &advance, &bearing);
        x += advance * scale * scaleX;
        if (i + 1 < cps.size()) {
            x += stbtt_GetCodepointKernAdvance(Info(info_), static_cast<int>(cps[i]),
                                               static_cast<int>(cps[i + 1])) *
                 scale * scaleX;
        }
    }
    return x;
}

void Font::InkBox(uint32_t codepoint, float size, float scaleX, float* left, float* top,
                  float* right, float* bottom) const {
    const float scale = stbtt_ScaleForMappingEmToPixels(Info(info_), size);
    int x0, y0, x1, y1;
    // A code point without an outline, such as a space, has no box, so its extents are set to 0
    // instead of being left uninitialised.
    if (!stbtt_GetCodepointBox(Info(info_), static_cast<int>(codepoint), &x0, &y0, &x1, &y1)) {
        x0 = y0 = x1 = y1 = 0;
    }
    *left = x0 * scale * scaleX;
    *right = x1 * scale * scaleX;
    *top = -y1 * scale;
    *bottom = -y0 * scale;
}

void Font::Draw(Layer* layer, const std::string& text, float x, float baseline, float size,
                float scaleX) const {
    const stbtt_fontinfo* info = Info(info_);
    const float scale = stbtt_ScaleForMappingEmToPixels(info, size);
    const float sx = scale * scaleX;
    const std::vector<uint32_t> cps = DecodeUtf8(text);
    const float baseFloor = std::floor(baseline);
    // The baseline is split into a whole row and a fraction; the fraction goes to the rasteriser,
    // so text can sit between pixel rows without being snapped.
    const float shiftY = baseline - baseFloor;
    std::vector<unsigned char> glyph;
    for (size_t i = 0; i < cps.size(); ++i) {
        const int cp = static_cast<int>(cps[i]);
        const float penFloor = std::floor(x);
        // The same split for the pen, redone for each glyph. At x = 10.75 the bitmap is placed
        // from column 10 and rasterised with a shift of 0.75; at -0.25, floor gives -1 and again
        // 0.75.
        const float shiftX = x - penFloor;
        int ix0, iy0, ix1, iy1;
        stbtt_GetCodepointBitmapBoxSubpixel(info, cp, sx, scale, shiftX, shiftY, &ix0, &iy0, &ix1,
                                            &iy1);
        const int w = ix1 - ix0, h = iy1 - iy0;
        // Empty glyphs draw nothing but still advance the pen below.
        if (w > 0 && h > 0) {
            glyph.assign(static_cast<size_t>(w) * h, 0);
            stbtt_MakeCodepointBitmapSubpixel(info, glyph.data(), w, h, w, sx, scale, shiftX,
                                              shiftY, cp);
            for (int gy = 0; gy < h; ++gy) {
                for (int gx = 0; gx < w; ++gx) {
                    const float c = glyph[static_cast<size_t>(gy) * w + gx] / 255.0f;
                    if (c > 0) {
                        // The bitmap box is relative to the pen and baseline with y down, so iy0
                        // is negative for ink above the baseline. Add clips at the layer's borders
                        // and caps the sum where glyphs overlap.
                        layer->Add(static_cast<int>(penFloor) + ix0 + gx,
                                   static_cast<int>(baseFloor) + iy0 + gy, c);
                    }
                }
            }
        }
        int advance, bearing;
        stbtt_GetCodepointHMetrics(info, cp, &advance, &bearing);
        x += advance * sx;
        if (i + 1 < cps.size()) {
            x += stbtt_GetCodepointKernAdvance(info, cp, static_cast<int>(cps[i + 1])) * sx;
        }
    }
}

// Canvas -------------------------------------------------------------------------------------

Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      rgb_(static_cast<size_t>(width) * height * 3, 0.0f),
      alpha_(static_cast<size_t>(width) * height, 0.0f) {}

// Source-over blending with premultiplied colour. Painting white at 0.5 twice on an empty pixel
// gives colour and alpha 0.5, then 0.75. For colours within 0..1 no channel exceeds alpha, which
// Split and Rgba build on.
void Canvas::Paint(int x, int y, Color c, float a) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || a <= 0)
        return;
    a = std::min(a, 1.0f);
    const size_t i = static_cast<size_t>(y) * width_ + x;
    float* p = &rgb_[i * 3];
    p[0] = c.r * a + p[0] * (1 - a);
    p[1] = c.g * a + p[1] * (1 - a);
    p[2] = c.b * a + p[2] * (1 - a);
    alpha_[i] = a + alpha_[i] * (1 - a);
}

void Canvas::Fill(Box box, const Sdf& sdf, const Shader& shader, float opacity) {
    for (int y = std::max(0, box.y0); y < std::min(height_, box.y1); ++y) {
        for (int x = std::max(0, box.x0); x < std::min(width_, box.x1); ++x) {
            const float fx = x + 0.5f, fy = y + 0.5f;
            const float c = CoverageOf(sdf(fx, fy));
            if (c > 0)
                Paint(x, y, shader(fx, fy), c * opacity);
        }
    }
}

// The shader is sampled at sheet coordinates, not layer coordinates, so a gradient stays fixed to
// the sheet wherever the layer is placed. The clip box may reach beyond the sheet, as Paint drops
// those pixels.
void Canvas::FillLayer(const Layer& layer, int dx, int dy, const Shader& shader, float opacity,
                       Box clip) {
    for (int ly = 0; ly < layer.height(); ++ly) {
        const int y = ly + dy;
        if (y < clip.y0 || y >= clip.y1)
            continue;
        for (int lx = 0; lx < layer.width(); ++lx) {
            const int x = lx + dx;
            if (x < clip.x0 || x >= clip.x1)
                continue;
            const float c = layer.At(lx, ly);
            if (c > 0)
                Paint(x, y, shader(x + 0.5f, y + 0.5f), c * opacity);
        }
    }
}

void Canvas::FillLayer(const Layer& layer, int dx, int dy, const Shader& shader, float opacity) {
    FillLayer(layer, dx, dy, shader, opacity, {0, 0, width_, height_});
}

void Canvas::Text(const Font& font, const std::string& text, float x, float baseline, float size,
                  const Shader& shader, float opacity) {
    // A layer just around the text keeps large sheets cheap to write on.
    const int x0 = static_cast<int>(std::floor(x)) - 4;
    // The layer's origin lies 4 pixels left of and above the text. For x = 10.3, x0 is 6 and the
    // pen starts at 4.3 within the layer; subtracting the whole-number origin preserves the
    // subpixel position.
    const int y0 = static_cast<int>(std::floor(baseline - font.Ascent(size))) - 4;
    // The 12 covers the left margin, the fractions cut off by rounding and some room on the right
    // for ink beyond the advance width. Ink that reaches past these margins is dropped.
    const int w = static_cast<int>(font.Measure(text, size)) + 12;
    const int h = static_cast<int>(font.Ascent(size) + font.Descent(size)) + 10;
    Layer layer(w, h);
    font.Draw(&layer, text, x - x0, baseline - y0, size);
    FillLayer(layer, x0, y0, shader, opacity);
}

// Call this before painting the ink itself, as the black would otherwise cover it. The blur works
// on a copy, so the caller's layer stays sharp and can be painted afterwards.
void Canvas::Halo(const Layer& ink, int dx, int dy, float radius, float gain, float opacity,
                  Box clip) {
    Layer halo = ink;
    halo.Blur(radius);
    halo.Gain(gain);
    // Fade out towards the clip box, so that the border pixels of a sprite stay empty.
    for (int y = 0; y < halo.height(); ++y) {
        for (int x = 0; x < halo.width(); ++x) {
            const int sx = x + dx, sy = y + dy;
            const int edge =
                std::min({sx - clip.x0, clip.x1 - 1 - sx, sy - clip.y0, clip.y1 - 1 - sy});
            // A pixel on the clip border has edge 0 and is cleared, the next one is halved, and
            // from edge 2 on the value is kept. Pixels outside the clip have a negative edge and
            // also become 0.
            halo.Ref(x, y) *= Clamp01(edge / 2.0f);
        }
    }
    FillLayer(halo, dx, dy, Solid({0, 0, 0}), opacity, clip);
}

float Canvas::Alpha(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    return alpha_[static_cast<size_t>(y) * width_ + x];
}

void Canvas::Rgba(std::vector<uint8_t>* rgba) const {
    const size_t n = static_cast<size_t>(width_) * height_;
    rgba->assign(n * 4, 0);
    for (size_t i = 0; i < n; ++i) {
        const float a = Clamp01(alpha_[i]);
        // Uncovered pixels stay transparent black, which also keeps alpha from being a zero
        // divisor below.
        if (a <= 0)
            continue;
        // Dividing by alpha undoes the premultiplication: a stored 0.25 at alpha 0.5 becomes 0.5,
        // written as 128.
        for (int c = 0; c < 3; ++c)
            (*rgba)[i * 4 + c] =
                static_cast<uint8_t>(std::lround(Clamp01(rgb_[i * 3 + c] / a) * 255));
        (*rgba)[i * 4 + 3] = static_cast<uint8_t>(std::lround(a * 255));
    }
}

// Each channel gets its own mask value, since the mask depends on the painted colour as well as on
// the coverage.
void Canvas::Split(std::vector<uint8_t>* picture, std::vector<uint8_t>* mask) const {
    const size_t n = static_cast<size_t>(width_) * height_;
    picture->assign(n * 3, 0);
    mask->assign(n * 3, 0);
    for (size_t i = 0; i < n; ++i) {
        const float a = alpha_[i];
        // Coverage below one level of 8 bits is no sprite at all: keep both pure black.
        if (a < 0.5f / 255)
            continue;
        uint8_t pic[3], msk[3];
        for (int c = 0; c < 3; ++c) {
            const float p = Clamp01(rgb_[i * 3 + c]);
            // The two passes give picture + target * (1 - mask) * (1 - picture); matching the
            // painted colour p over a target with coverage a needs this mask.
            const float m = 1 - p > 1e-4f ? Clamp01(1 - (1 - a) / (1 - p)) : 1.0f;
            pic[c] = static_cast<uint8_t>(std::lround(p * 255));
            msk[c] = static_cast<uint8_t>(std::lround(m * 255));
        }
        const int brightest = std::max({pic[0], pic[1], pic[2]});
        // A brightest value of exactly 0 is left out on purpose, so that pure black is not lifted
        // to grey.
        if (brightest > 0 && brightest < kMinInk) {
            if (a >= 0.25f) {
                // A dark colour of a solid part: lift it just clear of the colour key, so that
                // the compression cannot make it flicker between shown and keyed.
                for (uint8_t& v : pic) {
                    // Since even the brightest channel is below kMinInk here, all three end up
                    // equal to it: (12, 5, 0) becomes (20, 20, 20).
                    v = static_cast<uint8_t>(std::max<int>(v, kMinInk));
                }
            } else {
                // A faint dark fringe: the picture adds next to nothing there anyway.
                pic[0] = pic[1] = pic[2] = 0;
            }
        }
        // Pure black paint (halos, shadows) stays black in the picture: it only darkens, and a
        // keyed texel adds exactly the nothing that black would.
        std::memcpy(&(*picture)[i * 3], pic, 3);
        std::memcpy(&(*mask)[i * 3], msk, 3);
    }
}

}  // namespace make_assets
