// Drawing the panorama: the view direction is never put into a matrix. Each tile's four
// vertices are turned on the CPU by the inverse of the camera's yaw and pitch, tiles wholly
// behind the viewer are skipped, and each remaining tile is one textured triangle strip, drawn
// in index order (there is no depth buffer). Runs inside the frame's scene, after the frame has
// set the projection and the identity world transform.
#include <cmath>

#include "app/view360.h"
#include "render/projection.h"

namespace zelvo {

namespace {

constexpr uint32_t kTileVertexFormat = gfx::D3DFVF_XYZ | gfx::D3DFVF_TEX1;

}  // namespace

void View360::DrawPanorama() {
    gfx::Device* device = renderDevice.device;
    if (!device)
        return;

    // The inverse of the camera's turn: the yaw first, then the pitch.
    const float a = static_cast<float>(-camera.yaw * kRadiansPerDegree);
    const float b = static_cast<float>(-camera.pitch * kRadiansPerDegree);
    const float cy = std::cos(a), sy = std::sin(a);
    const float cp = std::cos(b), sp = std::sin(b);

    const int count = tiles.tileCount < kMaxTiles ? tiles.tileCount : kMaxTiles;
    for (int i = 0; i < count; ++i) {
        TextureTile scratch = tiles.drawnTiles[i];
        bool inFront = false;
        for (TileVertex& v : scratch.vertex) {
            const float x = v.x * cy - v.z * sy;
            const float z1 = v.z * cy + v.x * sy;
            const float y = v.y * cp - z1 * sp;
            const float z = z1 * cp + v.y * sp;
            v.x = x;
            v.y = y;
            v.z = z;
            // The camera looks along -z; a flat tile with no corner there is wholly behind.
            if (z < 0)
                inFront = true;
        }
        gfx::Texture* texture = tiles.tileTexture[i];
        if (!inFront || !texture)
            continue;
        const uint32_t vertices = scratch.vertex[3].u == kTriangleMarker ? 3 : 4;
        device->SetTexture(0, texture);
        device->DrawPrimitive(gfx::D3DPT_TRIANGLESTRIP, kTileVertexFormat, scratch.vertex, vertices,
                              0);
    }
}

}  // namespace zelvo
