// The font atlas of the diagnostics text: DejaVu Sans Mono at a pen advance of 8 pixels (about
// 13 px type on a 15 px line), ASCII 32..126 and Latin-1 U+00A0..U+00FF in a grid of cells.
//
// stb_truetype does not hint, so the glyphs are placed where their strokes land most squarely
// on pixels: one sub-pixel baseline for all, then each glyph nudged sideways by up to half a
// pixel (thin marks such as "_" and "=" also up or down). The text stays monospaced and on one
// line, and reads crisper at this small size.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "drawings.h"

namespace make_assets {

namespace {

constexpr int kAdvance = 8;
constexpr int kLineHeight = 15;
constexpr int kColumns = 16;
// Thin horizontal marks clear of the baseline, which read far better on whole pixel rows.
constexpr const char* kFloatingMarks = "_-=~^\"'`*+";

// Code points of the atlas in glyph order.
std::vector<uint32_t> AtlasCodepoints() {
    std::vector<uint32_t> cps;
    for (uint32_t c = 32; c <= 126; ++c)
        cps.push_back(c);
    for (uint32_t c = 0xA0; c <= 0xFF; ++c)
        cps.push_back(c);
    return cps;
}

// UTF-8 of one code point below U+0800.
std::string Utf8Of(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// Sum of squared coverage: larger when edges fall on pixel boundaries.
float Sharpness(const Layer& layer) {
    float sum = 0;
    for (int y = 0; y < layer.height(); ++y) {
        for (int x = 0; x < layer.width(); ++x)
            sum += layer.At(x, y) * layer.At(x, y);
    }
    return sum;
}

}  // namespace

Atlas DrawFontAtlas(const Font& mono) {
    Atlas atlas;
    const float size = kAdvance / (mono.AdvanceOf('0', 1000.0f) / 1000.0f);
    atlas.codepoints = AtlasCodepoints();
    atlas.glyphCount = static_cast<int>(atlas.codepoints.size());
    atlas.lineHeight = kLineHeight;
    atlas.originX = 1;
    atlas.cellWidth = kAdvance + 2;
    // The baseline leaves room for the tallest accented capital, the rest of the line for
    // descenders.
    atlas.baseline = static_cast<int>(std::lround(mono.Ascent(size) - 0.5f));
    atlas.cellHeight = std::max(kLineHeight, atlas.baseline + 4);
    atlas.columns = kColumns;
    atlas.width = kColumns * atlas.cellWidth;
    const int rows = (atlas.glyphCount + kColumns - 1) / kColumns;
    atlas.height = rows * atlas.cellHeight;
    atlas.coverage.assign(static_cast<size_t>(atlas.width) * atlas.height, 0);
    atlas.advance.assign(atlas.glyphCount, kAdvance);

    // One sub-pixel baseline for all glyphs (so that they stay on one line), chosen to put the
    // horizontal strokes most squarely on pixel rows; then per glyph the sideways nudge.
    float baseline = static_cast<float>(atlas.baseline);
    float bestTotal = -1;
    for (int step = 0; step < 8; ++step) {
        const float candidate = atlas.baseline + step / 8.0f - 0.5f;
        float total = 0;
        for (uint32_t cp : atlas.codepoints) {
            Layer layer(atlas.cellWidth, atlas.cellHeight);
            mono.Draw(&layer, Utf8Of(cp), static_cast<float>(atlas.originX), candidate, size);
            total += Sharpness(layer);
        }
        if (total > bestTotal) {
            bestTotal = total;
            baseline = candidate;
        }
    }

    for (int i = 0; i < atlas.glyphCount; ++i) {
        const std::string text = Utf8Of(atlas.codepoints[i]);
        Layer best(atlas.cellWidth, atlas.cellHeight);
        float bestScore = -1;
        // Marks that float above or below the baseline may move up or down a little as well.
        const bool floating = atlas.codepoints[i] < 128 &&
                              std::strchr(kFloatingMarks, static_cast<int>(atlas.codepoints[i]));
        const int ySteps = floating ? 4 : 0;
        for (int sy = -ySteps; sy <= ySteps; ++sy) {
            for (int sx = -4; sx <= 4; ++sx) {
                Layer layer(atlas.cellWidth, atlas.cellHeight);
                mono.Draw(&layer, text, atlas.originX + sx / 8.0f, baseline + sy / 8.0f, size);
                // Prefer the unshifted glyph unless a shift is clearly sharper.
                const float score =
                    Sharpness(layer) * (1.0f - 0.02f * (std::abs(sx) + std::abs(sy)));
                if (score > bestScore) {
                    bestScore = score;
                    best = layer;
                }
            }
        }
        const int cx = (i % kColumns) * atlas.cellWidth, cy = (i / kColumns) * atlas.cellHeight;
        for (int y = 0; y < atlas.cellHeight; ++y) {
            for (int x = 0; x < atlas.cellWidth; ++x) {
                // A slight lift of the mid tones: dark text on a light veil looks thin with
                // plain coverage.
                const float c = std::pow(best.At(x, y), 0.85f);
                atlas.coverage[static_cast<size_t>(cy + y) * atlas.width + cx + x] =
                    static_cast<uint8_t>(std::lround(c * 255));
            }
        }
    }
    return atlas;
}

}  // namespace make_assets
