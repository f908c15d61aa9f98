// The start view of a panorama drawn on the processor, for thumbnails that desktops ask for:
// no display, no graphics device, no OpenGL. The view is the one the viewer opens with (yaw 0,
// pitch 0, the start zoom step) on a 1280 x 1024 screen; only the cube faces that the view
// reaches are decoded, each at the smallest DCT scale that still gives a texel per pixel, on
// every core at once.
//
// Depends on: the panorama file reader (layout, images), the JPEG decoder's scaled decoding,
// the CPU cube view of cube_faces.h.
#pragma once

#include <array>
#include <string>

#include "render/cube_faces.h"

namespace zelvo {

// The screen whose start view a thumbnail shows (the shape of `zelvo-tool render`'s default).
inline constexpr int kStartViewScreenWidth = 1280;
inline constexpr int kStartViewScreenHeight = 1024;

// One view of a panorama: camera and picture size, as the viewer's projection takes them.
struct ViewRequest {
    double yaw = 0.0;
    double pitch = 0.0;
    double fov = 0.0;  // CameraState.fov: fovy = height / width x fov
    int width = 0;
    int height = 0;
};

// The cube faces of a panorama as far as a view needs them: file order (front, right, back,
// left, up, down); a face the view does not reach stays empty.
struct PanoramaFaces {
    std::vector<RgbImage> faces;
    double borderFraction = 0.0;  // the image's border over its side
};

// The faces (file order) whose area on the sphere meets the view, edges included.
std::array<bool, 6> FacesInView(const ViewRequest& view);

// The one place where a panorama file becomes the cube faces of a view: a ".360" file, or a
// viewer or screen saver that carries one (panorama photos: ReadPhotoViewFaces). False with a
// one-line reason when the file holds no cube the viewer could show (`notCube` set when it holds a
// panorama of another layout).
bool ReadViewFaces(const std::string& path, const ViewRequest& view, PanoramaFaces* faces,
                   bool* notCube, std::string* error);

// The cube faces of a panorama photo as far as a view needs them: the photo decoded at the
// smallest scale that still gives the view a texel a pixel, made into its cube as the viewer
// makes it. The view becomes the one the photo's metadata opens with.
bool ReadPhotoViewFaces(const std::string& path, ViewRequest* view, PanoramaFaces* faces,
                        std::string* error);

// The start view with its longer side `longerSide` pixels: a cube through its faces, a
// panorama of the 26-face layout through the viewer's own tiles, each ray taking the texel of
// the tile it meets; a panorama photo through the cube made from it. False with a one-line
// reason.
bool DrawStartView(const std::string& path, int longerSide, RgbImage* picture, std::string* error);

}  // namespace zelvo
