// Where the panorama loader's workers obtain the faces: the first stage of the load pipeline.
//
// A load reads a panorama's layout, then hands its faces to LoadPanoramaFaces, which decodes
// (or otherwise obtains), halves, dithers and converts them on a pool of worker threads and
// shows them in order on the window's thread. What a face is made from is the FaceSource: the
// JPEG bytes of a ".360" file's data block (JpegFaceSource), or any other supplier of decoded
// BGR faces, such as faces already projected in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/view360.h"
#include "render/panorama_file.h"

namespace zelvo {

// What became of obtaining a face.
enum class FaceStatus { Decoded, Undecodable, NotSquare, TooLarge, NoMemory };

// The power-of-two side an image is decoded to: 1 for a side of 1 or less.
int32_t DecodeSizeFor(int32_t side);

// Supplies the decoded faces of one panorama. Obtain runs on worker threads, for several faces
// at once, while the window's thread goes on with messages and frames: it must touch nothing
// but the source's own (unchanging) data and the image it is given.
class FaceSource {
  public:
    virtual ~FaceSource() = default;
    // The side of face k as far as it is known before the face is obtained (its header), for
    // sizing the pipeline's memory only; 0 when it is not known.
    virtual int32_t SideHint(int k) const = 0;
    // Face k as BGR pixels in the top-left corner of a DecodeSizeFor(side)-square buffer, rows
    // padded to 4 bytes, jpgWidth and jpgHeight its own size; the image's storage is reused.
    // Anything but Decoded leaves the image's contents undefined.
    virtual FaceStatus Obtain(int k, DecodedImage* image) const = 0;
};

// The faces of a panorama file: JPEG images back to back in its data block, at the layout's
// offsets. Faces are square and at most kMaxDecodeSide.
class JpegFaceSource final : public FaceSource {
  public:
    JpegFaceSource(const std::vector<uint8_t>& block, const PanoramaLayout& layout)
        : block_(block), layout_(layout) {}
    int32_t SideHint(int k) const override;
    FaceStatus Obtain(int k, DecodedImage* image) const override;

  private:
    const std::vector<uint8_t>& block_;
    const PanoramaLayout& layout_;
};

// Steps 6 and 7 of View360::LoadSurfaces_360 for a layout whose faces come from `source`: the
// layout takes effect on the tiles, then every face is obtained, brought to its texture and
// shown, in order, with the message pump before each face and a frame after it (and a walk's
// switch-over). Same results as the loader: 0, also for a load that stopped early, or -1 after
// a texture failure (the program is then ending).
int LoadPanoramaFaces(View360& view, const PanoramaLayout& layout, const FaceSource& source);

// Sets the worker threads of the loads that follow (0, the default: as many as the processors
// and the memory allow; never more than the panorama has faces). For measuring the pipeline at
// a given width, and for tests that need faces in flight side by side.
void SetLoadWorkerCount(int count);

// How the last load that started ran: its worker threads, its face buffers, and the faces
// uploaded as the workers prepared them (the others were redone on the window's thread, after
// an option changed in between).
struct LoadPipelineShape {
    int workers = 0;
    int buffers = 0;
    int facesPreparedAhead = 0;
};
LoadPipelineShape LastLoadPipelineShape();

}  // namespace zelvo
