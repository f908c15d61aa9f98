// The keyboard image: the help page (every key a user has, with what it does) in the upper
// 95/128 and, below it, the reminder shown when leaving a viewer that is not yet the screen
// saver. Both are dark translucent panels on a transparent sheet; the viewer draws each band
// fitted into the screen over the lightened panorama.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "drawings.h"
#include "ui_layout.h"

namespace make_assets {

namespace {

// Constants --------------------------------------------------------------------------------

const Color kPanelTop = Hex(0x1A232E);
const Color kPanelBottom = Hex(0x0F151C);
const Color kTitle = Hex(0xFFFFFF);
const Color kText = Hex(0xEEF2F6);
const Color kNote = Hex(0x9EABB8);
const Color kAccent = Hex(0x8FD0FF);
const Color kRule = Hex(0xFFFFFF);
const Color kCapTop = Hex(0x495664);
const Color kCapBottom = Hex(0x313B46);
const Color kCapEdge = Hex(0x1B2128);
const Color kCapRim = Hex(0x6E7D8C);
const Color kAccentCapTop = Hex(0x4DA9F5);
const Color kAccentCapBottom = Hex(0x2277C9);

constexpr float kPanelOpacity = 0.88f;
constexpr float kCapHeight = 34.0f;
constexpr float kCapTextSize = 16.0f;

// Help page.
constexpr float kMargin = 18.0f;  // transparent edge around the panel, for its shadow
constexpr float kInset = 58.0f;   // text inset from the sheet's edge
constexpr float kColumnGap = 40.0f;
constexpr float kFirstRow = 198.0f;  // centre line of the first key row
constexpr float kRowPitch = 64.0f;
constexpr float kStackedCapHeight = 29.0f;  // "Page Up" over "Page Down"
constexpr float kStackedCapGap = 5.0f;

// One key row of the help page: the keys (drawn by their names, see DrawKeys) and the text.
struct KeyRow {
    std::vector<std::string> keys;
    const char* action;
    const char* detail;
};

const KeyRow kLookRows[] = {
    {{"@mouse"}, "Look around", "The view turns towards the pointer"},
    {{"@arrows"}, "Move the pointer", "Just like the mouse"},
    {{"@wheel"}, "Zoom in and out", "Step by step, as the lens shows"},
    {{"Page Up", "Page Down"}, "Zoom in or out smoothly", "Hold the key to keep zooming"},
    {{"Home"}, "Stop turning", "Puts the pointer in the centre"},
    {{"A"}, "Rotate by itself", "On or off; it also starts when left idle"},
    {{"@click"}, "Walk to a linked area", "Click towards the way you want to go"},
    {{"L"}, "Make links", "Click a way, pick its panorama, Enter there"},
};

const KeyRow kProgramRows[] = {
    {{"Enter"}, "Next panorama", "In the thumbnails: open the chosen one"},
    {{"F9"}, "Thumbnails", "Choose with the arrow keys and Enter"},
    {{"F11"}, "Save a viewer", "For this panorama, then show the next"},
    {{"F5"}, "Install as screen saver", "This panorama joins your screen saver"},
    {{"R"}, "Frame rate", "Show or hide"},
    {{"F1"}, "This help", "Show or hide"},
    {{"Esc"}, "Close", "This help, the thumbnails or the viewer"},
};

// Drawing helpers ------------------------------------------------------------------------------

// A panel with a soft shadow, a faint top highlight and a thin rim.
void Panel(Canvas* canvas, float x0, float y0, float x1, float y1, float radius, Box band) {
    const int pad = 24;
    Layer shadow(static_cast<int>(x1 - x0) + 2 * pad, static_cast<int>(y1 - y0) + 2 * pad);
    shadow.AddShape({0, 0, shadow.width(), shadow.height()},
                    RoundRect(pad, pad + 4, pad + x1 - x0, pad + y1 - y0 + 4, radius));
    shadow.Blur(9.0f);
    canvas->FillLayer(shadow, static_cast<int>(x0) - pad, static_cast<int>(y0) - pad,
                      Solid({0, 0, 0}), 0.55f, band);
    const Sdf shape = RoundRect(x0, y0, x1, y1, radius);
    canvas->Fill(band, shape, VerticalGradient(y0, kPanelTop, y1, kPanelBottom), kPanelOpacity);
    canvas->Fill(band, Intersect(Outline(shape, 1.2f), shape),
                 VerticalGradient(y0, Hex(0x8C9AA8), y0 + 60, Hex(0x4A5561)), 0.55f);
}

// A horizontal hairline.
void Rule(Canvas* canvas, float x0, float x1, float y, Box band) {
    canvas->Fill(band, Capsule(x0, y, x1, y, 0.6f), Solid(kRule), 0.14f);
}

// A key cap of at least `minWidth`, its left edge at x and centred on cy; returns its width.
float KeyCap(Canvas* canvas, const Fonts& fonts, float x, float cy, const std::string& label,
             float minWidth, bool accent, Box band, float height = kCapHeight) {
    const Font& font = fonts.sansBold;
    const float textWidth = font.Measure(label, kCapTextSize);
    const float w = std::max(minWidth, textWidth + 26.0f);
    const float y0 = cy - height / 2, y1 = cy + height / 2;
    // The cap's side shows as a darker band below its face.
    canvas->Fill(band, RoundRect(x, y0 + 2, x + w, y1 + 3, 7), Solid(kCapEdge));
    const Sdf face = RoundRect(x, y0, x + w, y1, 7);
    canvas->Fill(band, face,
                 accent ? VerticalGradient(y0, kAccentCapTop, y1, kAccentCapBottom)
                        : VerticalGradient(y0, kCapTop, y1, kCapBottom));
    canvas->Fill(band, Intersect(Outline(face, 1.0f), face),
                 Solid(accent ? Hex(0x8CCBFF) : kCapRim), 0.7f);
    const float ascent = font.Ascent(kCapTextSize) - font.Descent(kCapTextSize);
    canvas->Text(font, label, x + (w - textWidth) / 2, cy + ascent * 0.36f + 1, kCapTextSize,
                 Solid(kTitle));
    return w;
}

// A mouse seen from above, centred on (cx, cy); `part` is lit: 0 none, 1 left button, 2 wheel.
void Mouse(Canvas* canvas, float cx, float cy, int part, Box band) {
    const float w = 30, h = 44;
    const float x0 = cx - w / 2, y0 = cy - h / 2, split = y0 + 18;
    const Sdf body = RoundRect(x0, y0, x0 + w, y0 + h, 14.5f);
    canvas->Fill(band, body, VerticalGradient(y0, kCapTop, y0 + h, kCapBottom));
    if (part == 1) {
        const Sdf left = Intersect(body, RoundRect(x0 - 5, y0 - 5, cx, split, 0));
        canvas->Fill(band, left, VerticalGradient(y0, kAccentCapTop, split, kAccentCapBottom));
    }
    canvas->Fill(band, Intersect(Outline(body, 1.2f), body), Solid(kCapRim), 0.9f);
    canvas->Fill(band, Capsule(x0 + 1, split, x0 + w - 1, split, 0.6f), Solid(kCapRim), 0.9f);
    canvas->Fill(band, Capsule(cx, y0 + 1, cx, split, 0.6f), Solid(kCapRim), 0.9f);
    const Sdf wheel = RoundRect(cx - 3.0f, y0 + 6, cx + 3.0f, y0 + 15, 3.0f);
    canvas->Fill(band, wheel, Solid(part == 2 ? kAccent : Hex(0xB7C2CD)));
}

// Small arrows around the mouse: it moves.
void MoveArrows(Canvas* canvas, float cx, float cy, Box band) {
    const float r = 30;
    for (int i = 0; i < 4; ++i) {
        const float dx = i == 0   ? 1.0f
                         : i == 1 ? -1.0f
                                  : 0,
                    dy = i == 2   ? 1.0f
                         : i == 3 ? -1.0f
                                  : 0;
        const float tx = cx + dx * r, ty = cy + dy * r;  // arrow tip
        const float bx = cx + dx * (r - 6), by = cy + dy * (r - 6);
        const float px = -dy * 4.5f, py = dx * 4.5f;
        canvas->Fill(
            band,
            Union(Capsule(tx, ty, bx + px, by + py, 1.1f), Capsule(tx, ty, bx - px, by - py, 1.1f)),
            Solid(kNote));
    }
}

// Arrow keys as on the keyboard: up above left, down, right.
void ArrowKeys(Canvas* canvas, const Fonts& fonts, float x, float cy, Box band) {
    const float cap = 28, gap = 3;
    const auto small = [&](float kx, float ky, const char* glyph) {
        const float y0 = ky - cap / 2, y1 = ky + cap / 2;
        canvas->Fill(band, RoundRect(kx, y0 + 1.5f, kx + cap, y1 + 2.5f, 5), Solid(kCapEdge));
        const Sdf face = RoundRect(kx, y0, kx + cap, y1, 5);
        canvas->Fill(band, face, VerticalGradient(y0, kCapTop, y1, kCapBottom));
        canvas->Fill(band, Intersect(Outline(face, 1.0f), face), Solid(kCapRim), 0.7f);
        const float tw = fonts.sansBold.Measure(glyph, 15);
        canvas->Text(fonts.sansBold, glyph, kx + (cap - tw) / 2, ky + 5.5f, 15, Solid(kTitle));
    };
    const float lower = cy + (cap + gap) / 2, upper = cy - (cap + gap) / 2;
    small(x + cap + gap, upper, "\xE2\x86\x91");
    small(x, lower, "\xE2\x86\x90");
    small(x + cap + gap, lower, "\xE2\x86\x93");
    small(x + 2 * (cap + gap), lower, "\xE2\x86\x92");
}

// The keys of one row at x, centred on cy: a picture of the mouse or the arrow keys, one cap,
// or two caps stacked (keeping the row narrow).
void DrawKeys(Canvas* canvas, const Fonts& fonts, const KeyRow& row, float x, float cy, Box band) {
    const std::string& first = row.keys.front();
    const float mouseX = x + 36;
    if (first == "@mouse") {
        Mouse(canvas, mouseX, cy, 0, band);
        MoveArrows(canvas, mouseX, cy, band);
    } else if (first == "@wheel") {
        Mouse(canvas, mouseX, cy, 2, band);
    } else if (first == "@click") {
        Mouse(canvas, mouseX, cy, 1, band);
    } else if (first == "@arrows") {
        ArrowKeys(canvas, fonts, x, cy, band);
    } else if (row.keys.size() == 2) {
        const float offset = (kStackedCapHeight + kStackedCapGap) / 2;
        KeyCap(canvas, fonts, x, cy - offset, row.keys[0], 40, false, band, kStackedCapHeight);
        KeyCap(canvas, fonts, x, cy + offset, row.keys[1], 40, false, band, kStackedCapHeight);
    } else {
        KeyCap(canvas, fonts, x, cy, first, 40, false, band);
    }
}

// One column of key rows with its heading; the descriptions start keyColumn after x.
void KeyColumn(Canvas* canvas, const Fonts& fonts, const char* heading, const KeyRow* rows,
               int count, float x, float keyColumn, Box band) {
    canvas->Text(fonts.sansBold, heading, x, kFirstRow - 52, 14, Solid(kAccent));
    for (int i = 0; i < count; ++i) {
        const float cy = kFirstRow + i * kRowPitch;
        DrawKeys(canvas, fonts, rows[i], x, cy, band);
        const float tx = x + keyColumn;
        canvas->Text(fonts.sansBold, rows[i].action, tx, cy - 3, 19, Solid(kText));
        canvas->Text(fonts.sans, rows[i].detail, tx, cy + 20, 15, Solid(kNote));
    }
}

// The title "360x180° Zelvo" with its number in the accent colour; returns its width.
float Title(Canvas* canvas, const Fonts& fonts, float x, float baseline, float size) {
    const std::string lead = "360x180\xC2\xB0", tail = " Zelvo";
    canvas->Text(fonts.sansBold, lead, x, baseline, size, Solid(kAccent));
    const float w = fonts.sansBold.Measure(lead, size);
    canvas->Text(fonts.sansBold, tail, x + w, baseline, size, Solid(kTitle));
    return w + fonts.sansBold.Measure(tail, size);
}

void DrawHelpPage(Canvas* canvas, const Fonts& fonts) {
    const Box band = {0, 0, kKeyboardWidth, kKeyboardSplit};
    const float right = kKeyboardWidth - kMargin, bottom = kKeyboardSplit - kMargin - 6;
    Panel(canvas, kMargin, kMargin, right, bottom, 24, band);
    Title(canvas, fonts, kInset, 88, 36);
    const char* subtitle = "Keys and mouse";
    const float sw = fonts.sans.Measure(subtitle, 20);
    canvas->Text(fonts.sans, subtitle, kKeyboardWidth - kInset - sw, 86, 20, Solid(kNote));
    Rule(canvas, kInset, kKeyboardWidth - kInset, 116, band);

    const float columnWidth = (kKeyboardWidth - 2 * kInset - kColumnGap) / 2;
    KeyColumn(canvas, fonts, "LOOKING AROUND", kLookRows, static_cast<int>(std::size(kLookRows)),
              kInset, 140, band);
    KeyColumn(canvas, fonts, "PANORAMAS", kProgramRows, static_cast<int>(std::size(kProgramRows)),
              kInset + columnWidth + kColumnGap, 100, band);

    const float ruleY = kFirstRow + 7 * kRowPitch + 44;
    Rule(canvas, kInset, kKeyboardWidth - kInset, ruleY, band);
    const char* footer =
        "Making links: Delete removes the one nearest the pointer, Esc ends.   F1 or Esc closes "
        "this page";
    const float fw = fonts.sans.Measure(footer, 15);
    canvas->Text(fonts.sans, footer, (kKeyboardWidth - fw) / 2, ruleY + 30, 15, Solid(kNote));
}

// Reminder page ---------------------------------------------------------------------------------

void DrawReminderPage(Canvas* canvas, const Fonts& fonts) {
    const Box band = {0, kKeyboardSplit, kKeyboardWidth, kKeyboardHeight};
    const float x0 = 132, x1 = kKeyboardWidth - 132;
    const float y0 = kKeyboardSplit + 22, y1 = kKeyboardHeight - 28;
    Panel(canvas, x0, y0, x1, y1, 22, band);
    const float inset = x0 + 40;
    Title(canvas, fonts, inset, y0 + 44, 17);
    canvas->Text(fonts.sansBold, "Keep this panorama as your screen saver?", inset, y0 + 88, 25,
                 Solid(kTitle));
    canvas->Text(fonts.sans,
                 "It then shows whenever the computer rests, with every panorama installed "
                 "before.",
                 inset, y0 + 118, 16, Solid(kNote));
    Rule(canvas, inset, x1 - 40, y0 + 142, band);

    const float cy = y1 - 38;
    float pen = inset;
    pen += KeyCap(canvas, fonts, pen, cy, "F5", 52, true, band) + 14;
    canvas->Text(fonts.sansBold, "Install as screen saver", pen, cy + 6.5f, 18, Solid(kText));
    const char* quit = "Quit";
    const float qw = fonts.sansBold.Measure(quit, 18);
    const float qx = x1 - 40 - qw;
    KeyCap(canvas, fonts, qx - 14 - 52, cy, "Esc", 52, false, band);
    canvas->Text(fonts.sansBold, quit, qx, cy + 6.5f, 18, Solid(kText));
}

}  // namespace

Canvas DrawKeyboardPages(const Fonts& fonts) {
    Canvas canvas(kKeyboardWidth, kKeyboardHeight);
    DrawHelpPage(&canvas, fonts);
    DrawReminderPage(&canvas, fonts);
    return canvas;
}

}  // namespace make_assets
