// The pictures make-assets draws: the UI sheet of the HUD sprites, the two keyboard pages and
// the font atlas of the diagnostics text, and the previews used to look at them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster.h"

namespace make_assets {

// The DejaVu faces the pictures use.
struct Fonts {
    Font sans, sansBold, condensed, condensedBold, mono;
};

// Loads the faces from the DejaVu font folder; false with a reason.
bool LoadFonts(const std::string& folder, Fonts* fonts, std::string* error);

// The HUD sprites, each inside its rectangle of the UI image (ui_layout.h).
Canvas DrawUiSheet(const Fonts& fonts);

// The help page (upper 95/128) over the reminder page.
Canvas DrawKeyboardPages(const Fonts& fonts);

// The font atlas of the diagnostics text, with the metrics of builtin_pictures.h.
struct Atlas {
    int width = 0, height = 0, columns = 0, cellWidth = 0, cellHeight = 0;
    int originX = 0, baseline = 0, lineHeight = 0, glyphCount = 0;
    std::vector<uint8_t> coverage;
    std::vector<uint8_t> advance;
    std::vector<uint32_t> codepoints;  // code point of each glyph
};
Atlas DrawFontAtlas(const Font& mono);

// The application icon at `size` x `size` pixels over transparency, and the same drawing as
// SVG; EncodeRgbaPng writes a canvas with its transparency as PNG bytes.
Canvas DrawAppIcon(int size);
std::string AppIconSvg();
bool EncodeRgbaPng(const Canvas& canvas, std::vector<uint8_t>* png);

// Writes PNG previews of the decoded pictures into folder: each picture and mask, the sprites
// composited over grey and over a sky, a mock viewer screen with the HUD drawn as the viewer
// places it, both keyboard pages over a veiled scene, and the font atlas with sample text.
bool WritePreviews(const std::string& folder, const std::vector<uint8_t>& uiJpg,
                   const std::vector<uint8_t>& uiMaskJpg, const std::vector<uint8_t>& keyJpg,
                   const std::vector<uint8_t>& keyMaskJpg, const Atlas& atlas, std::string* error);

}  // namespace make_assets
