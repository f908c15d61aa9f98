// A panorama photo packed as a ".360" file's contents, shared by `zelvo-tool pack --equirect`
// and the viewer's export and installation: the faces at the packer's limits, each encoded on a
// thread of its own as soon as it is made, turned so that the photo's start heading is the
// packed panorama's yaw 0, and the thumbnail of the start view.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/view360.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "render/photo.h"

namespace zelvo {

namespace {

constexpr int kThumbnailFaceSide = 256;
// Indexed by the face number that MakePhotoFaces hands to its callback, for PackPhoto's error
// messages.
constexpr const char* kFaceNames[6] = {"front", "right", "back", "left", "up", "down"};

}  // namespace

// The division rounds down, so faces are not shrunk below the target side: 1000 gives 3, about 333
// pixels. A side under 256 would give 0 and is raised to 1, which leaves the face at its size.
int ThumbnailShrinkFactor(int side) {
    return std::max(1, side / kThumbnailFaceSide);
}

// Looks straight ahead at the default focal length. The border is counted in pixels of the shrunk
// faces and may be fractional, so callers divide the full border by the shrink factor first.
bool MakeCubeThumbnail(const std::vector<RgbImage>& shrunkFaces, double border,
                       const PanoramaPackOptions& options, std::vector<uint8_t>* jpegBytes,
                       std::string* error) {
    return MakeViewThumbnail(shrunkFaces, border, 0.0, 0.0,
                             FovFromFocal(kFocalLengths[2], kFrameWidth), options, jpegBytes,
                             error);
}

bool MakeViewThumbnail(const std::vector<RgbImage>& shrunkFaces, double border, double yaw,
                       double pitch, double fov, const PanoramaPackOptions& options,
                       std::vector<uint8_t>* jpegBytes, std::string* error) {
    const RgbImage view = RenderCubeView(shrunkFaces, border, yaw, pitch, fov,
                                         options.thumbnailWidth, options.thumbnailHeight);
    return jpeg::EncodeRgb(view.pixels.data(), view.width, view.height, view.width * 3,
                           options.quality, jpegBytes, error);
}

// Encoder threads start from the callback while faces are still being made, and the thumbnail is
// drawn while they run. They are joined before the first return, and only then are results judged:
// faces first, then the thumbnail.
bool PackPhoto(const uint8_t* data, size_t size, const PhotoInfo& info,
               const PanoramaPackOptions& options, std::vector<std::vector<uint8_t>>* faces,
               std::vector<uint8_t>* thumbnail, std::string* error) {
    PhotoDecodeLimits limits;
    limits.maxPanoramaPixels = kMaxPackedPanoramaPixels;
    limits.faceSize = options.faceSize;
    limits.startHeadingAhead = true;

    // Each face is encoded as soon as it is complete, while the next ones are still made.
    faces->assign(6, {});
    std::vector<std::string> errors(6);
    // One slot per face, sized up front, so the threads write without a lock. With vector<bool>
    // neighbouring flags would share a byte and the writes would race.
    std::vector<char> encoded(6, 0);
    std::vector<std::thread> encoders;
    // Guards only the growth of the encoders list, should callbacks arrive on different threads.
    std::mutex encodersLock;
    std::vector<RgbImage> rgbFaces;
    const bool made = MakePhotoFaces(
        data, size, info, limits, &rgbFaces, error, [&](int f, const RgbImage& face) {
            std::lock_guard<std::mutex> lock(encodersLock);
            const RgbImage* image = &face;  // stays where it is when the faces are returned
            // The face number and image pointer are copied because the callback's own variables
            // end when it returns. Everything else is captured by reference and lives in PackPhoto
            // until the join.
            encoders.emplace_back([&, f, image] {
                const size_t k = static_cast<size_t>(f);
                encoded[k] =
                    jpeg::EncodeRgb(image->pixels.data(), image->width, image->height,
                                    image->width * 3, options.quality, &(*faces)[k], &errors[k]);
            });
        });
    bool thumbnailMade = false;
    // Kept apart from the caller's error so that a failed face is reported ahead of a failed
    // thumbnail.
    std::string thumbnailError;
    if (made) {
        const int factor = ThumbnailShrinkFactor(rgbFaces[0].width);
        std::vector<RgbImage> shrunk;
        for (const RgbImage& face : rgbFaces)
            shrunk.push_back(ShrinkImage(face, factor));
        // The start view with its heading at yaw 0, where the faces now put it.
        thumbnailMade = MakeViewThumbnail(
            shrunk, static_cast<double>(kDefaultBorder) / factor, 0.0,
            info.startView.pitch.value_or(0.0),
            PhotoStartFov(info, double(options.thumbnailHeight) / options.thumbnailWidth), options,
            thumbnail, &thumbnailError);
    }
    // Must come before any return: destroying a joinable std::thread ends the program, and the
    // threads still use this function's locals.
    for (std::thread& t : encoders)
        t.join();
    if (!made)
        return false;
    // Names the first failed face in file order. A face that never reached an encoder still has 0
    // here and fails too.
    for (int f = 0; f < 6; ++f) {
        if (!encoded[static_cast<size_t>(f)]) {
            *error = std::string(kFaceNames[f]) + " face: " + errors[static_cast<size_t>(f)];
            return false;
        }
    }
    if (!thumbnailMade) {
        *error = "thumbnail: " + thumbnailError;
        return false;
    }
    return true;
}

// The file goes first because rmdir removes only an empty folder. An empty directory name means
// that nothing was created.
PackedPhoto::~PackedPhoto() {
    if (directory.empty())
        return;
    if (!fileName.empty())
        std::remove((directory + fileName).c_str());
    rmdir(directory.c_str());
}

// The whole .360 file is built in memory before the disk is touched, so an unreadable photo leaves
// no folder behind. From then on the packed object owns folder and file, and its destructor
// removes them, after a failure as well.
bool PackPhotoToTemporaryFile(const char* path, PackedPhoto* packed, std::string* error) {
    std::vector<uint8_t> bytes, file, thumbnail;
    std::vector<std::vector<uint8_t>> faces;
    PhotoInfo info;
    if (!ReadPhotoFile(path, &bytes, error) ||
        !InspectPhoto(bytes.data(), bytes.size(), &info, error) ||
        !PackPhoto(bytes.data(), bytes.size(), info, PanoramaPackOptions(), &faces, &thumbnail,
                   error) ||
        !BuildCubePanoramaFile(faces, thumbnail, &file, error))
        return false;
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo-photo-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        *error = "no temporary folder for its .360 file";
        return false;
    }
    // Recorded before the file is opened so that the destructor can clean up after a later
    // failure. The slash at the end lets the file name be appended directly.
    packed->directory = pattern + "/";
    std::string name = path;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    // The folders are cut off first, so a dot in a folder's name is not taken for the extension:
    // "a.b/beach" gives "beach.360", as does "beach.jpg".
    name = name.substr(0, name.find_last_of('.')) + ".360";
    packed->fileName = name;
    std::FILE* f = std::fopen((packed->directory + name).c_str(), "wb");
    const bool written = f && std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here even
    // after fwrite took everything. A file that never opened skips this and fails below.
    if (f && std::fclose(f) != 0) {
        *error = "its .360 file cannot be written";
        return false;
    }
    if (!written) {
        *error = "its .360 file cannot be written";
        return false;
    }
    return true;
}

}  // namespace zelvo
