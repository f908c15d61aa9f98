// Where the panorama loader's workers obtain the faces: the first stage of the load pipeline.
//
// A load reads a panorama's layout, then hands its faces to LoadPanoramaFaces, which decodes
// (or otherwise obtains), halves, dithers and converts them on a pool of worker threads and
// shows them in order on the window's thread. What a face is made from is the FaceSource: the
// JPEG bytes of a ".360" file's data block (JpegFaceSource), or any other supplier of decoded
// BGR faces, such as faces already projected in memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/view360.h"
#include "render/cube_faces.h"
#include "render/panorama_file.h"

namespace zelvo {

// What became of obtaining a face.
enum class FaceStatus { Decoded, Undecodable, NotSquare, TooLarge, NoMemory };

// The power-of-two side an image is decoded to: 1 for a side of 1 or less.
int32_t DecodeSizeFor(int32_t side);

// Sizes a face buffer for a face of `side` pixels as Obtain must leave it (the DecodeSizeFor
// square, rows padded to 4 bytes), reusing the storage it holds; NoMemory when it cannot grow.
FaceStatus SizeFaceBuffer(int32_t side, DecodedImage* image);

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
    // Anything but Decoded leaves the image's contents undefined; `why` then gets the
    // decoder's own reason where it gave one.
    virtual FaceStatus Obtain(int k, DecodedImage* image, std::string* why = nullptr) const = 0;
    // Same, handing rows on as they become final: `rowsFinal(n)` once rows 0 .. n - 1 of the
    // sized buffer are (n grows to the buffer's side; the image's size is set before the first
    // call). For a worker that works on the face behind its decode. By default the face comes
    // whole.
    virtual FaceStatus ObtainByRows(int k, DecodedImage* image,
                                    const std::function<void(int32_t rows)>& rowsFinal,
                                    std::string* why = nullptr) const;
    // A step of the source's own input (reading the rest of its file), for the window's thread
    // while it waits for a face; false when there is nothing left to do.
    virtual bool ReadMore() const { return false; }
    // The load ends: workers waiting for input give up at once.
    virtual void StopReading() const {}
};

// The data block of a panorama file while it is being read, piece by piece, by the thread
// that made this (the window's thread, while it waits for faces): the first face decodes while
// the rest comes in, and each face waits for its own bytes only.
class BlockBeingRead {
  public:
    // `block` is sized for the whole data block, its first `alreadyRead` bytes are in, and
    // `file` stands at the next one.
    BlockBeingRead(std::FILE* file, std::vector<uint8_t>* block, size_t alreadyRead)
        : file_(file), block_(block), read_(alreadyRead), reader_(std::this_thread::get_id()) {}
    // Reads (and unscrambles) the next piece; false once all is in, the file fell short or the
    // reading stopped.
    bool ReadSome();
    // True once bytes 0 .. end - 1 are in; false when they never will be. The reading thread
    // reads them itself, the others wait.
    bool WaitFor(size_t end);
    // True when bytes 0 .. end - 1 are in now.
    bool Has(size_t end);
    // No further piece is read, and waiting threads go on.
    void Stop();

  private:
    std::FILE* file_;
    std::vector<uint8_t>* block_;
    std::mutex mutex_;
    std::condition_variable grown_;
    size_t read_;
    bool over_ = false;  // nothing more will be read
    const std::thread::id reader_;
};

// The faces of a panorama file: JPEG images back to back in its data block, at the layout's
// offsets. Faces are square and at most kMaxDecodeSide.
class JpegFaceSource final : public FaceSource {
  public:
    // With `reading`, the block is still being read: each face waits for its bytes.
    JpegFaceSource(const std::vector<uint8_t>& block, const PanoramaLayout& layout,
                   BlockBeingRead* reading = nullptr)
        : block_(block), layout_(layout), reading_(reading) {}
    int32_t SideHint(int k) const override;
    FaceStatus Obtain(int k, DecodedImage* image, std::string* why = nullptr) const override;
    FaceStatus ObtainByRows(int k, DecodedImage* image,
                            const std::function<void(int32_t rows)>& rowsFinal,
                            std::string* why = nullptr) const override;
    bool ReadMore() const override { return reading_ && reading_->ReadSome(); }
    void StopReading() const override {
        if (reading_)
            reading_->Stop();
    }

  private:
    // The face's bytes in, its header read and its decode's cost checked, its buffer sized.
    FaceStatus Prepare(int k, DecodedImage* image, std::string* why) const;
    const std::vector<uint8_t>& block_;
    const PanoramaLayout& layout_;
    BlockBeingRead* reading_;
};

// Faces made in memory as BGR rows (a panorama photo's cube): `face(k)` gives face k once it
// is made, waiting for it if need be, or null when it will never be made. It is called from
// the pipeline's workers, so it must be safe to call from several threads at once.
class MemoryFaceSource final : public FaceSource {
  public:
    MemoryFaceSource(std::function<const RgbImage*(int k)> face, int32_t side)
        : face_(std::move(face)), side_(side) {}
    int32_t SideHint(int) const override { return side_; }
    FaceStatus Obtain(int k, DecodedImage* image, std::string* why = nullptr) const override;

  private:
    std::function<const RgbImage*(int k)> face_;
    int32_t side_;  // the faces' side, 0 when not known before they are made
};

// Why face k is not shown, in one line ("image 3 cannot be decoded: ...").
std::string FaceFailure(int k, FaceStatus status, const std::string& why);

// Steps 6 and 7 of View360::LoadSurfaces_360 for a layout whose faces come from `source`: the
// layout takes effect on the tiles, then every face is obtained, brought to its texture and
// shown, in order, with the message pump before each face and a frame after it (and a walk's
// switch-over). Same results as the loader: 0, also for a load that stopped early, or -1 after
// a texture failure (the program is then ending).
// The progress bar runs from `progressFrom` to `progressTo` over the faces (a photo's full
// faces follow its first light on the same bar).
int LoadPanoramaFaces(View360& view, const PanoramaLayout& layout, const FaceSource& source,
                      int32_t progressFrom = 0, int32_t progressTo = 100);

// Sets the worker threads of the loads that follow (0, the default: as many as the processors
// and the memory allow; never more than the panorama has faces). For measuring the pipeline at
// a given width, and for tests that need faces in flight side by side.
void SetLoadWorkerCount(int count);

// How the last load that started ran: its worker threads, its face buffers, and the faces
// uploaded as the workers prepared them (the others were redone on the window's thread, after
// an option changed in between).
// When memory ran out, fewer faces were held at once from then on: buffersInTheEnd.
struct LoadPipelineShape {
    int workers = 0;
    int buffers = 0;
    int facesPreparedAhead = 0;
    int buffersInTheEnd = 0;
};
LoadPipelineShape LastLoadPipelineShape();

}  // namespace zelvo
