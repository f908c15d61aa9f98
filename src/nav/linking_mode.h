// The arithmetic of linking mode without a window: where a link's marker lands on the screen
// (the aim point's formula turned round), the thumbnail under a pointer, the HUD line of each
// step and the angles a record stores.
#pragma once

#include <cstdint>
#include <string>

#include "app/view360.h"

namespace zelvo {

// The client pixel a link's direction is shown at, by the aim formula turned round (the yaw
// difference wrapped into -180 to 180); false when it lies outside the W x H client area.
bool MarkerPosition(const CameraState& camera, double aspect, const AreaLink& link, int width,
                    int height, int* x, int* y);

// The index of the thumbnail of the grid under client (x, y) of a W x H viewport; -1 for none.
int32_t ThumbnailAt(const Catalogue& catalogue, int x, int y, uint32_t width, uint32_t height);

// The HUD line of a linking step: what to do next.
std::string LinkingHudLine(const LinkingState& linking);

// A yaw as a record stores it: within -180 to 180.
double NormalisedYaw(double yaw);

}  // namespace zelvo
