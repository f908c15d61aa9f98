// The application icon: a round window onto a panorama (sky over a horizon and green ground)
// ringed by an orbit that says "all the way round", drawn at every size of the hicolor theme
// and also written as SVG with the same shapes, so that desktops scale it without blur.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "drawings.h"

#include <stb_image_write.h>  // the implementation lives in preview.cpp

namespace make_assets {

namespace {

// Constants --------------------------------------------------------------------------------

// Geometry in units of the icon's side.
constexpr float kDiscRadius = 0.36f;
constexpr float kHorizon = 0.56f;  // down from the top
constexpr float kOrbitRadiusX = 0.47f;
constexpr float kOrbitRadiusY = 0.15f;
constexpr float kOrbitCentreY = 0.56f;
constexpr float kOrbitWidth = 0.035f;

constexpr uint32_t kSkyTop = 0x2F6FC4;
constexpr uint32_t kSkyLow = 0x9CCBF0;
constexpr uint32_t kGroundTop = 0x5FA33A;
constexpr uint32_t kGroundLow = 0x2E5E1E;
constexpr uint32_t kRim = 0x1D3557;
constexpr uint32_t kOrbit = 0xF4A623;

// An ellipse's outline as a signed distance (approximate: the distance scaled by the local
// radius, good enough for a stroke a few percent of the icon wide).
Sdf EllipseOutline(float cx, float cy, float rx, float ry, float width) {
    return [=](float x, float y) {
        const float dx = (x - cx) / rx, dy = (y - cy) / ry;
        const float r = std::sqrt(dx * dx + dy * dy);
        const float scale = std::sqrt(rx * ry);
        return std::fabs(r - 1.0f) * scale - width / 2;
    };
}

// The front half of the orbit: the part below the orbit's centre line passes in front of
// the disc, the back half behind it.
Sdf FrontHalf(Sdf shape, float cy) {
    return [=](float x, float y) { return y < cy ? 1e6f : shape(x, y); };
}

std::string Colour(uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFF);
    return text;
}

}  // namespace

Canvas DrawAppIcon(int size) {
    const float s = static_cast<float>(size);
    Canvas canvas(size, size);
    const Box all{0, 0, size, size};
    const float c = s / 2;
    const Sdf disc = Circle(c, c, kDiscRadius * s);
    const Sdf orbit = EllipseOutline(c, kOrbitCentreY * s, kOrbitRadiusX * s, kOrbitRadiusY * s,
                                     std::max(1.2f, kOrbitWidth * s));
    // Behind the disc, the orbit's far half; then the disc: sky, ground, rim; then the near half.
    canvas.Fill(all, orbit, Solid(Hex(kOrbit)));
    const float horizon = kHorizon * s;
    canvas.Fill(all, disc, [=](float, float y) {
        const float top = c - kDiscRadius * s, bottom = c + kDiscRadius * s;
        return y < horizon ? Mix(Hex(kSkyTop), Hex(kSkyLow),
                                 std::clamp((y - top) / (horizon - top), 0.0f, 1.0f))
                           : Mix(Hex(kGroundTop), Hex(kGroundLow),
                                 std::clamp((y - horizon) / (bottom - horizon), 0.0f, 1.0f));
    });
    canvas.Fill(all, Outline(disc, std::max(1.0f, 0.03f * s)), Solid(Hex(kRim)));
    canvas.Fill(all, FrontHalf(orbit, kOrbitCentreY * s), Solid(Hex(kOrbit)));
    return canvas;
}

std::string AppIconSvg() {
    constexpr int kSide = 256;
    const float s = kSide, c = s / 2, r = kDiscRadius * s, h = kHorizon * s;
    const float oy = kOrbitCentreY * s, rx = kOrbitRadiusX * s, ry = kOrbitRadiusY * s;
    char text[4096];
    std::snprintf(
        text, sizeof text,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
        "viewBox=\"0 0 %d %d\">\n"
        "  <defs>\n"
        "    <linearGradient id=\"sky\" x1=\"0\" y1=\"%.2f\" x2=\"0\" y2=\"%.2f\" "
        "gradientUnits=\"userSpaceOnUse\">\n"
        "      <stop offset=\"0\" stop-color=\"%s\"/><stop offset=\"1\" stop-color=\"%s\"/>\n"
        "    </linearGradient>\n"
        "    <linearGradient id=\"ground\" x1=\"0\" y1=\"%.2f\" x2=\"0\" y2=\"%.2f\" "
        "gradientUnits=\"userSpaceOnUse\">\n"
        "      <stop offset=\"0\" stop-color=\"%s\"/><stop offset=\"1\" stop-color=\"%s\"/>\n"
        "    </linearGradient>\n"
        "    <clipPath id=\"disc\"><circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\"/></clipPath>\n"
        "  </defs>\n"
        "  <ellipse cx=\"%.2f\" cy=\"%.2f\" rx=\"%.2f\" ry=\"%.2f\" fill=\"none\" "
        "stroke=\"%s\" stroke-width=\"%.2f\"/>\n"
        "  <g clip-path=\"url(#disc)\">\n"
        "    <rect x=\"0\" y=\"0\" width=\"%d\" height=\"%.2f\" fill=\"url(#sky)\"/>\n"
        "    <rect x=\"0\" y=\"%.2f\" width=\"%d\" height=\"%.2f\" fill=\"url(#ground)\"/>\n"
        "  </g>\n"
        "  <circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\" fill=\"none\" stroke=\"%s\" "
        "stroke-width=\"%.2f\"/>\n"
        "  <path d=\"M %.2f %.2f A %.2f %.2f 0 0 0 %.2f %.2f\" fill=\"none\" stroke=\"%s\" "
        "stroke-width=\"%.2f\"/>\n"
        "</svg>\n",
        kSide, kSide, kSide, kSide, c - r, h, Colour(kSkyTop).c_str(), Colour(kSkyLow).c_str(), h,
        c + r, Colour(kGroundTop).c_str(), Colour(kGroundLow).c_str(), c, c, r, c, oy, rx, ry,
        Colour(kOrbit).c_str(), kOrbitWidth * s, kSide, h, h, kSide, s - h, c, c, r,
        Colour(kRim).c_str(), 0.03f * s, c - rx, oy, rx, ry, c + rx, oy, Colour(kOrbit).c_str(),
        kOrbitWidth * s);
    return text;
}

bool EncodeRgbaPng(const Canvas& canvas, std::vector<uint8_t>* png) {
    std::vector<uint8_t> rgba;
    canvas.Rgba(&rgba);
    png->clear();
    auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        const auto* bytes = static_cast<const uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    return stbi_write_png_to_func(append, png, canvas.width(), canvas.height(), 4, rgba.data(),
                                  canvas.width() * 4) != 0;
}

}  // namespace make_assets
