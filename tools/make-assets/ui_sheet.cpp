// The UI sheet: digits and units, the progress bar, the corner label, the loaded badge and the
// camera whose lens grows with the zoom step, each painted inside its rectangle.
//
// Style: light ink with a soft dark halo for everything that floats over the panorama, dark
// translucent plates with rounded ends for the two labels, one blue accent.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "drawings.h"
#include "ui_layout.h"

namespace make_assets {

namespace {

// Constants --------------------------------------------------------------------------------

const Color kInk = Hex(0xF5F7FA);
const Color kInkSoft = Hex(0xD4DCE4);
const Color kPlate = Hex(0x0F151C);
const Color kAccentTop = Hex(0x8FD0FF);
const Color kAccentBottom = Hex(0x2C8BE8);
const Color kAccentText = Hex(0x9FD4FF);

constexpr float kPlateOpacity = 0.68f;
constexpr float kHaloOpacity = 0.62f;

// Digits: the ink of each digit starts this far into its cell and leaves this much of its
// advance free on the right, so that neighbours drawn at their advances just touch.
constexpr float kDigitInkLeft = 3.0f;
constexpr float kDigitGap = 1.6f;
constexpr float kDigitBaseline = 20.0f;
constexpr float kDigitInkHeight = 16.5f;

// Progress bar, in the frame's coordinates (the fill and the cap sit 26 rows lower).
constexpr float kBarTop = 2.5f;  // inside the fill strip
constexpr float kBarHeight = 8.0f;
constexpr float kBarLeft = 3.5f;

// Lens length above the camera for each zoom picture (steps 0..5, then 6 to 8), and the parts
// of every lens: the zoom ring at its foot, the front ring at its top, tubes between.
constexpr float kLensLength[7] = {14, 17, 20, 23, 26, 29, 32};
constexpr float kZoomRingHeight = 9.0f;
constexpr float kFrontRingHeight = 5.0f;
constexpr float kTubeLength = 6.0f;

Box BoxOf(const Rect& r) {
    return {r.x, r.y, r.x + r.w, r.y + r.h};
}

// Shifts a shape given in a sprite's own coordinates to the sheet.
Sdf At(const Rect& r, Sdf local) {
    const float ox = static_cast<float>(r.x), oy = static_cast<float>(r.y);
    return [local, ox, oy](float x, float y) { return local(x - ox, y - oy); };
}

Shader AtShader(const Rect& r, Shader local) {
    const float ox = static_cast<float>(r.x), oy = static_cast<float>(r.y);
    return [local, ox, oy](float x, float y) { return local(x - ox, y - oy); };
}

// Paints light text with its halo inside a sprite; x and baseline in sprite coordinates.
void HaloText(Canvas* canvas, const Rect& r, const Font& font, const std::string& text, float x,
              float baseline, float size, float scaleX, Color ink) {
    Layer layer(r.w, r.h);
    font.Draw(&layer, text, x, baseline, size, scaleX);
    canvas->Halo(layer, r.x, r.y, 2.2f, 2.6f, kHaloOpacity, BoxOf(r));
    canvas->FillLayer(layer, r.x, r.y, Solid(ink), 1.0f, BoxOf(r));
}

// A dark translucent plate with a faint light rim.
void Plate(Canvas* canvas, const Rect& r, float x0, float y0, float x1, float y1, float radius) {
    const Sdf shape = At(r, RoundRect(x0, y0, x1, y1, radius));
    canvas->Fill(BoxOf(r), shape, Solid(kPlate), kPlateOpacity);
    canvas->Fill(BoxOf(r), Intersect(Outline(shape, 1.0f), shape), Solid(kInk), 0.16f);
}

// Digits -------------------------------------------------------------------------------------

void DrawDigits(Canvas* canvas, const Fonts& fonts) {
    const Font& font = fonts.sansBold;
    // Size from the height of the ink of "0"; width squeezed to the narrowest advance ratio.
    float left, top, right, bottom;
    font.InkBox('0', 100.0f, 1.0f, &left, &top, &right, &bottom);
    const float size = 100.0f * kDigitInkHeight / (bottom - top);
    float scaleX = 10.0f;
    for (int d = 0; d < 10; ++d) {
        if (kDigitAdvance[d] < 10)
            continue;  // 1 and 7 are drawn narrower below
        font.InkBox('0' + d, size, 1.0f, &left, &top, &right, &bottom);
        scaleX = std::min(scaleX, (kDigitAdvance[d] - kDigitGap) / (right - left));
    }
    for (int d = 0; d < 10; ++d) {
        const Rect cell = {kDigitSourceX[d], 0, kDigitWidth, kDigitHeight};
        const float room = kDigitAdvance[d] - kDigitGap;
        font.InkBox('0' + d, size, scaleX, &left, &top, &right, &bottom);
        float sx = scaleX;
        if (right - left > room)
            sx = scaleX * room / (right - left);
        font.InkBox('0' + d, size, sx, &left, &top, &right, &bottom);
        const float x = kDigitInkLeft + (room - (right - left)) / 2 - left;
        HaloText(canvas, cell, font, std::string(1, static_cast<char>('0' + d)), x, kDigitBaseline,
                 size, sx, kInk);
    }
}

// The units share the digits' baseline and start just after the gap the HUD leaves.
void DrawUnits(Canvas* canvas, const Fonts& fonts) {
    const Font& font = fonts.condensedBold;
    const float size = 14.0f;
    HaloText(canvas, kFocalUnit, font, "mm", kDigitInkLeft, kDigitBaseline, size, 1.0f, kInkSoft);
    HaloText(canvas, kRateUnit, font, "fps", kDigitInkLeft, kDigitBaseline, size, 1.0f, kInkSoft);
}

// Progress bar ---------------------------------------------------------------------------------

// The blue bar, in fill-strip coordinates: a round left end, then straight to the strip's end.
Sdf BarShape(float right) {
    const float r = kBarHeight / 2, cy = kBarTop + r;
    return Union(Circle(kBarLeft + r, cy, r),
                 Intersect(RoundRect(kBarLeft + r, kBarTop, right + 8, kBarTop + kBarHeight, 0),
                           RoundRect(-100, -100, right, 100, 0)));
}

void DrawProgress(Canvas* canvas, const Fonts& fonts) {
    const Rect& f = kProgressFrame;
    Plate(canvas, f, 0.5f, 0.5f, f.w - 0.5f, f.h - 0.5f, 9.0f);
    // The groove the bar runs in: its ends hold the bar at 0 % and at 99 %.
    const float grooveTop = kProgressBarOffsetY + kBarTop - 1.5f;
    const float grooveRight = kProgressFillMax + kBarHeight / 2 + 1.5f;
    canvas->Fill(BoxOf(f),
                 At(f, RoundRect(kBarLeft - 1.5f, grooveTop, grooveRight,
                                 grooveTop + kBarHeight + 3, kBarHeight / 2 + 1.5f)),
                 Solid({0, 0, 0}), 0.55f);
    Layer text(f.w, f.h);
    fonts.sansBold.Draw(&text, "Loading\xE2\x80\xA6", 9.0f, 19.0f, 12.5f);
    canvas->FillLayer(text, f.x, f.y, Solid(kInk), 1.0f, BoxOf(f));

    const Shader barColor =
        VerticalGradient(kBarTop, kAccentTop, kBarTop + kBarHeight, kAccentBottom);
    const Rect& fill = kProgressFill;
    canvas->Fill(BoxOf(fill), At(fill, BarShape(static_cast<float>(fill.w))),
                 AtShader(fill, barColor));
    // The cap: the bar's round right end, starting at the cap's first column.
    const Rect& cap = kProgressCap;
    const float r = kBarHeight / 2;
    canvas->Fill(BoxOf(cap),
                 At(cap, Intersect(Circle(0, kBarTop + r, r), RoundRect(0, -100, 100, 100, 0))),
                 AtShader(cap, barColor));
}

// Corner label and badge -----------------------------------------------------------------------

void DrawCornerLabel(Canvas* canvas, const Fonts& fonts) {
    const Rect& r = kCornerLabel;
    Plate(canvas, r, 0.5f, 0.5f, r.w - 0.5f, r.h - 0.5f, (r.h - 1) / 2.0f);
    const Font& font = fonts.sansBold;
    const float size = 14.0f;
    const std::string lead = "360x180\xC2\xB0", tail = " Zelvo";
    const float width = font.Measure(lead + tail, size);
    const float x = (r.w - width) / 2, baseline = 18.0f;
    Layer a(r.w, r.h), b(r.w, r.h);
    font.Draw(&a, lead, x, baseline, size);
    font.Draw(&b, tail, x + font.Measure(lead, size), baseline, size);
    canvas->FillLayer(a, r.x, r.y, Solid(kAccentText), 1.0f, BoxOf(r));
    canvas->FillLayer(b, r.x, r.y, Solid(kInk), 1.0f, BoxOf(r));
}

void DrawLoadedBadge(Canvas* canvas) {
    const Rect& r = kLoadedBadge;
    const float c = r.w / 2.0f, radius = 19.0f;
    Layer shadow(r.w, r.h);
    shadow.AddShape({0, 0, r.w, r.h}, Circle(c, c + 1.5f, radius));
    canvas->Halo(shadow, r.x, r.y, 3.5f, 1.3f, 0.55f, BoxOf(r));
    const Sdf disc = At(r, Circle(c, c, radius));
    canvas->Fill(
        BoxOf(r), disc,
        AtShader(r, VerticalGradient(c - radius, Hex(0x5AD98F), c + radius, Hex(0x1E9457))));
    canvas->Fill(BoxOf(r), Intersect(Outline(disc, 2.0f), disc), Solid(kInk), 0.85f);
    const float w = 2.9f;
    const Sdf check = Union(Capsule(c - 9.5f, c + 0.5f, c - 3.0f, c + 7.0f, w),
                            Capsule(c - 3.0f, c + 7.0f, c + 9.5f, c - 7.0f, w));
    Layer checkShadow(r.w, r.h);
    checkShadow.AddShape({0, 0, r.w, r.h},
                         [check](float x, float y) { return check(x, y - 1.0f); });
    canvas->FillLayer(checkShadow, r.x, r.y, Solid(Hex(0x0B5A31)), 0.5f, BoxOf(r));
    canvas->Fill(BoxOf(r), At(r, check), Solid(kInk));
}

// Camera and lens --------------------------------------------------------------------------------

// The camera body seen from above, its lens mount at the top edge.
void DrawZoomBase(Canvas* canvas) {
    const Rect& r = kZoomBase;
    const Sdf body = RoundRect(5, 3, 66, 25, 5);
    const Sdf mount = RoundRect(21, 0, 50, 5, 1.0f);
    Layer silhouette(r.w, r.h);
    silhouette.AddShape({0, 0, r.w, r.h}, Union(body, mount));
    canvas->Halo(silhouette, r.x, r.y, 2.4f, 2.4f, kHaloOpacity, BoxOf(r));
    canvas->Fill(BoxOf(r), At(r, body),
                 AtShader(r, VerticalGradient(3, Hex(0xEEF1F4), 25, Hex(0xAEB7C1))));
    canvas->Fill(BoxOf(r), At(r, Intersect(Outline(body, 1.0f), body)), Solid(Hex(0x59626C)), 0.9f);
    // Shutter button and mode dial.
    canvas->Fill(BoxOf(r), At(r, Circle(57, 10, 3.6f)), Solid(Hex(0x4A535D)));
    canvas->Fill(BoxOf(r), At(r, Circle(57, 10, 2.2f)), Solid(Hex(0xC93A3A)));
    canvas->Fill(BoxOf(r), At(r, Circle(14, 11, 4.8f)), Solid(Hex(0x5C6670)));
    for (int i = 0; i < 8; ++i) {
        const float a = i * 3.14159265f / 4;
        canvas->Fill(BoxOf(r),
                     At(r, Capsule(14 + 2.0f * std::cos(a), 11 + 2.0f * std::sin(a),
                                   14 + 3.9f * std::cos(a), 11 + 3.9f * std::sin(a), 0.45f)),
                     Solid(Hex(0xD7DDE3)), 0.8f);
    }
    // Viewfinder hump and a grip line along the back.
    canvas->Fill(BoxOf(r), At(r, RoundRect(27, 8, 44, 20, 3)),
                 AtShader(r, VerticalGradient(8, Hex(0x6A737D), 20, Hex(0x3E464F))));
    canvas->Fill(BoxOf(r), At(r, Capsule(9, 21.5f, 62, 21.5f, 0.6f)), Solid(Hex(0x7C8690)), 0.7f);
    canvas->Fill(BoxOf(r), At(r, mount), Solid(Hex(0x3A424B)));
}

// A cylinder lit from the upper left: bright a third of the way across, darker at the rims.
Shader Cylinder(float x0, float x1, Color light, Color dark) {
    return [=](float x, float) {
        const float t = std::fabs(((x - x0) / (x1 - x0) - 0.35f) * 1.6f);
        return Mix(light, dark, std::min(1.0f, t * t));
    };
}

// The lens of one zoom picture, standing on the picture's bottom edge: a ribbed zoom ring,
// telescoping tubes that come out one by one as the focal length grows, and the front ring
// with its glass.
void DrawZoomStep(Canvas* canvas, const Rect& r, float length) {
    const float bottom = static_cast<float>(r.h), top = bottom - length;
    const float cx = r.w / 2.0f;
    const float ringTop = bottom - kZoomRingHeight, frontBottom = top + kFrontRingHeight;
    const float tubes = ringTop - frontBottom;
    const int count = tubes > 0.5f ? static_cast<int>(std::ceil(tubes / kTubeLength)) : 0;

    const Sdf ring = RoundRect(cx - 15.0f, ringTop, cx + 15.0f, bottom + 2, 1.5f);
    Sdf silhouette = ring;
    std::vector<Sdf> tubeShapes;
    std::vector<float> tubeHalf;
    for (int k = 0; k < count; ++k) {
        const float half = 13.0f - 1.5f * k;
        const float y1 = ringTop - tubes * k / count + 0.5f;
        const float y0 = ringTop - tubes * (k + 1) / count - 0.5f;
        tubeShapes.push_back(RoundRect(cx - half, y0, cx + half, y1, 0.6f));
        tubeHalf.push_back(half);
        silhouette = Union(silhouette, tubeShapes.back());
    }
    const float frontHalf = (count ? tubeHalf.back() : 13.0f) + 1.5f;
    const Sdf front = RoundRect(cx - frontHalf, top, cx + frontHalf, frontBottom + 0.5f, 1.5f);
    silhouette = Union(silhouette, front);

    Layer shadow(r.w, r.h);
    shadow.AddShape({0, 0, r.w, r.h}, silhouette);
    canvas->Halo(shadow, r.x, r.y, 2.4f, 2.4f, kHaloOpacity, BoxOf(r));

    const float ox = static_cast<float>(r.x);
    // Tubes from the top down, so that each wider one covers the seam of the one above.
    for (int k = count - 1; k >= 0; --k) {
        const float half = tubeHalf[k];
        canvas->Fill(BoxOf(r), At(r, tubeShapes[k]),
                     Cylinder(ox + cx - half, ox + cx + half, Hex(0xF4F6F8), Hex(0x9AA5B1)));
        canvas->Fill(BoxOf(r), At(r, Intersect(Outline(tubeShapes[k], 1.0f), tubeShapes[k])),
                     Solid(Hex(0x56606B)), 0.8f);
    }
    canvas->Fill(BoxOf(r), At(r, ring),
                 Cylinder(ox + cx - 15, ox + cx + 15, Hex(0x66707B), Hex(0x1F252B)));
    for (float x = cx - 13.0f; x <= cx + 13.1f; x += 2.6f) {
        canvas->Fill(BoxOf(r), At(r, Capsule(x, ringTop + 1.8f, x, bottom - 1.2f, 0.5f)),
                     Solid(Hex(0xA7B1BB)), 0.55f);
    }
    canvas->Fill(BoxOf(r), At(r, front),
                 Cylinder(ox + cx - frontHalf, ox + cx + frontHalf, Hex(0x6A7480), Hex(0x20262C)));
    // The front glass catches the light in a thin blue line.
    canvas->Fill(
        BoxOf(r),
        At(r, Capsule(cx - frontHalf + 3, top + 1.7f, cx + frontHalf - 3, top + 1.7f, 0.75f)),
        Solid(Hex(0x7CC3F5)), 0.95f);
}

void DrawZoomIndicator(Canvas* canvas) {
    DrawZoomBase(canvas);
    for (int i = 0; i < 7; ++i)
        DrawZoomStep(canvas, kZoomStep[i], kLensLength[i]);
}

}  // namespace

Canvas DrawUiSheet(const Fonts& fonts) {
    Canvas canvas(kUiSize, kUiSize);
    DrawDigits(&canvas, fonts);
    DrawUnits(&canvas, fonts);
    DrawProgress(&canvas, fonts);
    DrawCornerLabel(&canvas, fonts);
    DrawLoadedBadge(&canvas);
    DrawZoomIndicator(&canvas);
    return canvas;
}

}  // namespace make_assets
