// The camera's arithmetic without a window: one update of yaw, pitch and field of view from the
// cursor position, the client size and the frame time, and the glide of the thumbnail grid.
// View360::UpdateCamera (camera.cpp) gathers these inputs from the platform and calls StepCamera;
// tests call StepCamera directly.
#pragma once

#include <cstdint>
#include <functional>

#include "app/view360.h"

namespace zelvo {

// What one camera update reads from outside the camera: the cursor in client coordinates, the
// client size and the frame time in seconds (before the step limit).
struct CameraInputs {
    int cursorX = 0;
    int cursorY = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    double delta = 0.0;
};

// True when the view is nearly still and the update should rest 10 ms first: no link
// transition runs, the last rotation inputs were small and the grid is not gliding.
bool CameraAtRest(const CameraState& camera, const ThumbnailGrid& grid);

// Cursor column to a view direction: -180 at the left edge, 0 just left of the middle, +180 at
// the right edge.
double CursorYaw(int x, int width);
// Cursor row to an elevation: +90 at the top edge, -90 at the bottom edge.
double CursorPitch(int y, int height);

// One update in the order of View360::UpdateCamera, without the rest pause. `smoothRandom`
// draws the Automatic mode's new targets. Returns true when the RelativeXY motion ran, after
// which the caller hides the cursor.
bool StepCamera(CameraState& camera, ThumbnailGrid& grid, const CameraInputs& inputs,
                const std::function<int16_t()>& smoothRandom);

}  // namespace zelvo
