// The heads-up display drawn over the panorama: sprites cut out of the UI image (progress bar,
// loaded badge, zoom indicator, frame rate, the corner label that wanders from corner to
// corner), the two keyboard pages fitted into the viewport, and the full-screen fade quad that
// lightens the panorama under text and gives the white flash of a link transition.
//
// JPEG has no transparency, so every picture comes with a mask: the mask pass darkens the
// background where the sprite is opaque, the picture pass adds the picture.
//
// Depends on: the graphics layer (renderDevice.device), the UI textures loaded by
// render/texture_load.cpp, the perspective matrix of render/projection.h.
#include "hud/hud.h"

#include <cmath>
#include <cstdio>

#include "render/projection.h"

namespace zelvo {

using namespace gfx;

//----------------------------------------------------------------------------------------------
// Layout arithmetic
//----------------------------------------------------------------------------------------------

namespace {

// The HUD projection: a quarter turn of vertical view, the viewport's aspect.
constexpr float kHudFovy = 1.5707964f;

constexpr int32_t kCornerLabelWidth = 143;
constexpr int32_t kCornerLabelHeight = 26;

// A value rounded for display: trunc(x + 0.5), held to what the digit glyphs can show sanely.
int32_t RoundForDisplay(double x) {
    if (!(x >= 0.0))
        return 0;
    if (x > 999999.0)
        return 999999;
    return static_cast<int32_t>(x + 0.5);
}

// Places the corner label in the free corner, kept on screen, and moves it on every period.
void LayoutCornerLabel(View360& v, uint32_t now, bool loading, bool zoomShown,
                       HudSprites* sprites) {
    const int32_t w = static_cast<int32_t>(v.renderDevice.viewport.width);
    const int32_t h = static_cast<int32_t>(v.renderDevice.viewport.height);
    int32_t& corner = g_cornerIndex;
    corner &= 3;
    // The progress bar holds the top left, the frame rate the top right, the zoom indicator the
    // bottom right; the moves are kept, so the label goes on avoiding a taken corner.
    if (loading && corner == 0)
        corner = 1;
    if (v.settings.showFrameRate && corner == 1)
        corner = 2;
    if (!loading && zoomShown && corner == 2)
        corner = 3;
    int32_t x = 10, y = 10;
    switch (corner) {
        case 0:
            x = 10, y = 10;
            break;
        case 1:
            x = w - 153, y = 10;
            break;
        case 2:
            x = w - 153, y = h - 36;
            break;
        default:
            x = 10, y = h - 36;
            break;
    }
    if (x < 0)
        x = 0;
    else if (x + kCornerLabelWidth > w)
        x = w - kCornerLabelWidth;
    if (y < 0)
        y = 0;
    else if (y + kCornerLabelHeight > h)
        y = h - kCornerLabelHeight;
    if (w < 256) {
        // Bottom centre of a small window.
        x = (w - kCornerLabelWidth) / 2;
        y = h - 36;
    }
    sprites->Add(kCornerLabel.srcX, kCornerLabel.srcY, x, y, kCornerLabelWidth, kCornerLabelHeight);
    if (now - v.hud.cornerLabelTick > v.hud.cornerLabelPeriodMs) {
        v.hud.cornerLabelTick = now;
        corner += 1;
    }
}

}  // namespace

void AddNumber(HudSprites* sprites, int32_t value, int32_t right, int32_t top,
               const HudSprite& unit) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", value > 0 ? value : 0);
    int32_t advance = 0;
    for (const char* p = digits; *p; ++p)
        advance += kGlyphAdvance[*p - '0'];
    int32_t pen = right - advance;
    for (const char* p = digits; *p; ++p) {
        const int d = *p - '0';
        sprites->Add(kGlyphX[d], 0, pen, top, kGlyphWidth, kGlyphHeight);
        pen += kGlyphAdvance[d];
    }
    sprites->Add(unit.srcX, unit.srcY, pen + 3, top, unit.width, unit.height);
}

void LayoutHud(View360& v, uint32_t now, HudSprites* sprites) {
    const int32_t w = static_cast<int32_t>(v.renderDevice.viewport.width);
    const int32_t h = static_cast<int32_t>(v.renderDevice.viewport.height);
    const int32_t progress = v.tiles.loadProgress;
    const bool loading = progress < 100;
    HudState& hud = v.hud;

    // 1. Progress bar while loading; the badge 500 ms after the end, for loadedBadgeMs.
    if (loading) {
        const int32_t e = progress * 97 / 100;
        sprites->Add(kProgressFrame.srcX, kProgressFrame.srcY, 10, 10, kProgressFrame.width,
                     kProgressFrame.height);
        sprites->Add(kProgressFill.srcX, kProgressFill.srcY, 10, 36, e + 7, kProgressFill.height);
        sprites->Add(kProgressCap.srcX, kProgressCap.srcY, e + 17, 36, kProgressCap.width,
                     kProgressCap.height);
        hud.loadedBadgeTick = now + 500;
    } else if (!v.runMode.screenSaver && now - hud.loadedBadgeTick < hud.loadedBadgeMs) {
        sprites->Add(kLoadedBadge.srcX, kLoadedBadge.srcY, 10, 10, kLoadedBadge.width,
                     kLoadedBadge.height);
    }

    // 2. The zoom indicator after a zoom command: base, the step's picture, the focal length.
    const bool zoomShown = now - v.input.lastZoomTime < hud.zoomShownMs;
    if (w >= 256 && !loading && zoomShown) {
        sprites->Add(kZoomBase.srcX, kZoomBase.srcY, w - 76, h - 63, kZoomBase.width,
                     kZoomBase.height);
        int32_t step = v.camera.zoomStep;
        if (step < 0)
            step = 0;
        if (step > 8)
            step = 8;
        const int32_t hs = kZoomPictureHeight[step];
        sprites->Add(185, kZoomPictureY[step], w - 76, h - 63 - hs, 71, hs);
        const double focal = FocalFromFov(v.camera.fov, kFrameWidth);
        AddNumber(sprites, RoundForDisplay(focal), w - 48, h - 30, kFocalUnit);
    }

    // 3. The frame rate.
    if (!loading && v.settings.showFrameRate)
        AddNumber(sprites, RoundForDisplay(v.frameClock.frameRate), w - 46, 10, kFrameRateUnit);

    // 4. The corner label.
    LayoutCornerLabel(v, now, loading, zoomShown, sprites);
}

bool FitKeyboardPage(int32_t imageWidth, int32_t imageHeight, int band, float viewportWidth,
                     float viewportHeight, KeyboardPage* page) {
    if (imageWidth <= 0 || imageHeight <= 0)
        return false;
    // The help page takes the upper 95/128 of the image, the reminder the rest.
    const uint32_t split = (static_cast<uint32_t>(imageHeight) * 380u) >> 9;
    const uint32_t top = band == 0 ? 0 : split;
    const uint32_t rows = band == 0 ? split : static_cast<uint32_t>(imageHeight) - split;
    if (rows == 0)
        return false;
    // Never enlarged, proportions kept.
    float w = static_cast<float>(imageWidth);
    float h = static_cast<float>(rows);
    if (viewportWidth < w) {
        h = h * viewportWidth / w;
        w = viewportWidth;
    }
    if (h > viewportHeight) {
        w = w * viewportHeight / h;
        h = viewportHeight;
    }
    page->v0 = static_cast<float>(top) / static_cast<float>(imageHeight);
    page->v1 = static_cast<float>(top + rows) / static_cast<float>(imageHeight);
    page->width = w;
    page->height = h;
    page->x = (viewportWidth - w) / 2;
    page->y = (viewportHeight - h) / 2;
    return true;
}

uint32_t FadeColor(float level) {
    const float x = level * 255.0f;
    uint32_t g = 0;
    if (x >= 255.0f)
        g = 255;
    else if (x >= 0.0f)
        g = static_cast<uint32_t>(x);
    return g * 0x010101u;
}

void ScreenQuad(float x0, float y0, float width, float height, float u0, float v0, float u1,
                float v1, float viewportWidth, float viewportHeight, float aspect,
                VertexXyzTex quad[4]) {
    const float left = x0 + 0.5f, top = y0 + 0.5f;
    const float right = left + width, bottom = top + height;
    auto vx = [&](float x) { return (2.0f * x / viewportWidth - 1.0f) / aspect; };
    auto vy = [&](float y) { return 1.0f - 2.0f * y / viewportHeight; };
    quad[0] = VertexXyzTex{vx(left), vy(top), -1.0f, u0, v0};
    quad[1] = VertexXyzTex{vx(left), vy(bottom), -1.0f, u0, v1};
    quad[2] = VertexXyzTex{vx(right), vy(top), -1.0f, u1, v0};
    quad[3] = VertexXyzTex{vx(right), vy(bottom), -1.0f, u1, v1};
}

//----------------------------------------------------------------------------------------------
// Drawing
//----------------------------------------------------------------------------------------------

namespace {

// Sets the HUD projection and the identity world; the frame sets its own again next time.
void SetHudTransforms(RenderDevice& rd) {
    rd.projection = PerspectiveFov(kHudFovy, static_cast<float>(rd.aspect), kNearPlane, kFarPlane);
    rd.world = Matrix::Identity();
    rd.device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, rd.projection);
    rd.device->SetTransform(D3DTRANSFORMSTATE_WORLD, rd.world);
}

// The two passes of a masked picture: the mask darkens, the picture adds.
void DrawMaskedQuad(Device* d, Texture* mask, Texture* picture, const VertexXyzTex quad[4]) {
    d->SetRenderState(D3DRENDERSTATE_TEXTUREPERSPECTIVE, 0);
    d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
    d->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, 1);
    // target x (1 - mask)
    d->SetTexture(0, mask);
    d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ZERO);
    d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCCOLOR);
    d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_XYZ | D3DFVF_TEX1, quad, 4, 0);
    // picture + target x (1 - picture)
    d->SetTexture(0, picture);
    d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
    d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCCOLOR);
    d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_XYZ | D3DFVF_TEX1, quad, 4, 0);
    d->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, 0);
    d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
    d->SetRenderState(D3DRENDERSTATE_TEXTUREPERSPECTIVE, 1);
}

// True when a viewport and its aspect allow placing pixels.
bool ViewportUsable(const RenderDevice& rd) {
    return rd.device && rd.viewport.width > 0 && rd.viewport.height > 0 && rd.aspect > 0.0;
}

}  // namespace

void View360::DrawUiSprite(int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t width,
                           int32_t height) {
    Texture* mask = uiImages.texture[0].get();
    Texture* picture = uiImages.texture[1].get();
    const float tw = static_cast<float>(uiImages.width[0]);
    const float th = static_cast<float>(uiImages.height[0]);
    if (!ViewportUsable(renderDevice) || !mask || !picture || tw <= 0 || th <= 0)
        return;
    VertexXyzTex quad[4];
    ScreenQuad(static_cast<float>(dstX), static_cast<float>(dstY), static_cast<float>(width),
               static_cast<float>(height), srcX / tw, srcY / th, (srcX + width) / tw,
               (srcY + height) / th, static_cast<float>(renderDevice.viewport.width),
               static_cast<float>(renderDevice.viewport.height),
               static_cast<float>(renderDevice.aspect), quad);
    SetHudTransforms(renderDevice);
    DrawMaskedQuad(renderDevice.device, mask, picture, quad);
}

void View360::DrawKeyboardOverlay(int band) {
    Texture* mask = uiImages.texture[2].get();
    Texture* picture = uiImages.texture[3].get();
    if (!ViewportUsable(renderDevice) || !mask || !picture)
        return;
    const float w = static_cast<float>(renderDevice.viewport.width);
    const float h = static_cast<float>(renderDevice.viewport.height);
    KeyboardPage page;
    if (!FitKeyboardPage(uiImages.width[2], uiImages.height[2], band, w, h, &page))
        return;
    VertexXyzTex quad[4];
    ScreenQuad(page.x, page.y, page.width, page.height, 0.0f, page.v0, 1.0f, page.v1, w, h,
               static_cast<float>(renderDevice.aspect), quad);
    SetHudTransforms(renderDevice);
    DrawMaskedQuad(renderDevice.device, mask, picture, quad);
}

void View360::DrawFadeQuad(float level, bool additive) {
    Device* d = renderDevice.device;
    if (!d)
        return;
    const float w = static_cast<float>(renderDevice.viewport.width);
    const float h = static_cast<float>(renderDevice.viewport.height);
    const uint32_t color = FadeColor(level);
    const VertexXyzrhwDiffuse quad[4] = {
        {w, h, 0.5f, 1.0f, color},
        {w, 0.0f, 0.5f, 1.0f, color},
        {0.0f, h, 0.5f, 1.0f, color},
        {0.0f, 0.0f, 0.5f, 1.0f, color},
    };
    // With the colour's alpha 0, INVSRCALPHA adds the grey (the flash); INVSRCCOLOR lays it as a
    // veil: grey + target x (1 - grey).
    d->SetTexture(0, nullptr);
    d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
    d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
    d->SetRenderState(D3DRENDERSTATE_DESTBLEND,
                      additive ? D3DBLEND_INVSRCALPHA : D3DBLEND_INVSRCCOLOR);
    d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, quad, 4, 0);
    d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
    d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO);
}

void View360::DrawHud(uint32_t now) {
    if (tiles.tileCount < 1)
        return;  // nothing of the HUD without a panorama
    HudSprites sprites;
    LayoutHud(*this, now, &sprites);
    for (int i = 0; i < sprites.count; ++i) {
        const HudSprite& s = sprites.sprite[i];
        DrawUiSprite(s.srcX, s.srcY, s.dstX, s.dstY, s.width, s.height);
    }
}

}  // namespace zelvo
