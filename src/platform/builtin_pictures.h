// The pictures built into the program: the four UI images (resources 105 to 108), the window
// icon and the font atlas of the diagnostics text, drawn at build time by tools/make-assets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo {

inline constexpr uint32_t kResourceUi = 105;            // "ui.jpg"
inline constexpr uint32_t kResourceUiMask = 106;        // "ui_mask.jpg"
inline constexpr uint32_t kResourceKeyboard = 107;      // "ui_keyboard.jpg"
inline constexpr uint32_t kResourceKeyboardMask = 108;  // "ui_keyboard_mask.jpg"

// The JPEG bytes of a built-in picture; false for an unknown id.
bool BuiltinResource(uint32_t id, const uint8_t** data, size_t* size);

// The application icon of the icon theme, drawn at kAppIconSide pixels square for the window
// (_NET_WM_ICON: docks and window switchers show it): straight RGBA rows, top to bottom.
inline constexpr int kAppIconSide = 64;
const uint8_t* BuiltinAppIcon();

// A monospaced font (DejaVu Sans Mono) rasterised into one 8-bit coverage bitmap: glyph i
// sits in the cell at column i % columns, row i / columns. Glyphs 0 to 94 are ASCII 32 to 126;
// glyphs 95 to 190 are U+00A0 to U+00FF, so that names such as "360x180° Hall" show whole.
//
// To draw a character at pen position (penX, lineTop): copy its cell to
// (penX - originX, lineTop), tinted with the text colour and blended by coverage, then move
// the pen by advance[glyph]. Cells of neighbouring characters and lines overlap a little;
// their empty parts have coverage 0. A new line starts lineHeight pixels further down.
// Built from DejaVu Sans Mono with a pen advance of 8 pixels on a 15-pixel line.
struct FontAtlas {
    const uint8_t* coverage;  // width * height bytes, rows top to bottom; 0 empty, 255 ink
    int width;                // bitmap size in pixels
    int height;
    int columns;     // cells in one row of the bitmap
    int cellWidth;   // size of one cell
    int cellHeight;  // at least lineHeight: descenders may reach into the next line's top
    int originX;     // pen position inside a cell
    int baseline;    // baseline row inside a cell
    int lineHeight;  // distance in pixels from one line of text to the next
    int glyphCount;  // cells in the bitmap (191)
    // glyphCount pen advances in pixels, all equal: the font is monospaced.
    const uint8_t* advance;
};

inline constexpr int kFontFirstAscii = 32;
inline constexpr int kFontLastAscii = 126;

// The atlas of the diagnostics text.
const FontAtlas& BuiltinFont();

// Glyph index of a Unicode code point in BuiltinFont(), or -1 when the atlas has no cell for
// it (callers show '?' instead).
int FontGlyphIndex(uint32_t codepoint);

}  // namespace zelvo
