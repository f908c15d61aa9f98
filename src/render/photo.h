// Panorama photos: an equirectangular JPEG as phones and 360-degree cameras write it, taken
// wherever a ".360" panorama is taken. Reading what its header carries (size, frame type, the
// EXIF or JFIF thumbnail, the XMP packets), the Photo Sphere (GPano) properties of its XMP
// through expat, where a cropped photo sits on the sphere, and its cube faces made in memory by
// the packer's projection (render/cube_faces.h). No platform call but the JPEG decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "render/cube_faces.h"

namespace zelvo {

// True for a file name ending in ".jpg" or ".jpeg", in any letter case.
bool IsPhotoName(const char* name);

// A small picture the photo carries for quick display.
struct PhotoThumbnail {
    enum class Kind { None, Jpeg, Rgb };
    Kind kind = Kind::None;
    const char* source = "";  // "EXIF" or "JFIF"
    size_t offset = 0;        // of its bytes in the photo's bytes
    size_t length = 0;
    int width = 0;  // known at once for an RGB thumbnail; 0 for a JPEG one
    int height = 0;
};

// True for the EXIF orientations (5 to 8) that show the stored picture turned by a quarter, its
// width as its height.
inline bool OrientationTurnsSides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// What the photo's header says, read up to its first scan.
struct PhotoHeader {
    int width = 0;  // of the stored picture, as its frame says
    int height = 0;
    int frameType = -1;  // n of its SOFn marker
    bool progressive = false;
    int precision = 0;   // bits a sample
    int components = 0;  // colour components of the frame
    // How the components code colour, as the decoder takes them: "grey", "YCbCr", "RGB",
    // "CMYK" or "YCCK".
    const char* colourSpace = "";
    bool adobe = false;   // an Adobe segment is there: its CMYK inks are inverted
    int orientation = 1;  // EXIF Orientation, 1 to 8 (1 when absent or out of range)
    PhotoThumbnail thumbnail;
    std::vector<std::string> xmp;     // standard XMP packets, in file order
    std::string extendedXmp;          // the extended XMP joined from its chunks, when complete
    std::string extendedXmpGuid;      // the GUID its chunks carry
    bool extendedXmpIgnored = false;  // not the GUID the standard XMP announces
    int extendedXmpChunks = 0;        // chunks seen, complete or not
    // The picture as image viewers show it, after its orientation.
    int ShownWidth() const { return OrientationTurnsSides(orientation) ? height : width; }
    int ShownHeight() const { return OrientationTurnsSides(orientation) ? width : height; }
};

// The kind of JPEG its SOFn marker makes it: "baseline", "extended sequential",
// "progressive", "lossless", ..., with ", arithmetic-coded" for SOF9 and above.
std::string FrameTypeName(int frameType);

// The stored picture turned and mirrored as EXIF `orientation` says image viewers show it:
// `shown` must already have the shown size (sides swapped for 5 to 8).
void OrientPicture(const RgbImage& stored, int orientation, RgbImage* shown);

// Reads the markers of a JPEG up to its first scan. False with a one-line reason for bytes that
// are no JPEG or whose header is damaged; thumbnails and XMP whose own bounds do not hold are
// left out (the photo itself may still be sound).
bool ReadPhotoHeader(const uint8_t* data, size_t size, PhotoHeader* header, std::string* error);

// The Photo Sphere properties used here, each present or not.
struct PhotoSphere {
    bool found = false;  // any GPano property was read
    std::string projectionType;
    std::optional<double> croppedWidth, croppedHeight, croppedLeft, croppedTop;
    std::optional<double> fullWidth, fullHeight;
    std::optional<double> poseHeading;
    // The camera's tilt when the picture was taken, in degrees: undone when it is levelled.
    std::optional<double> posePitch, poseRoll;
    std::optional<double> initialHeading, initialPitch, initialFov;
    // The GUID of the extended XMP that this packet announces (xmpNote:HasExtendedXMP): only
    // extended XMP under that GUID belongs to the photo.
    std::string hasExtendedXmp;
    // Properties present with a value that is no number, as "InitialViewPitchDegrees \"up\"".
    std::vector<std::string> oddValues;
    bool IsEquirectangular() const;
};

// Reads the GPano properties of one XMP packet, as attributes of rdf:Description or as
// elements, into `sphere`; properties already set by an earlier packet are kept. False with a
// one-line reason when the packet is not well-formed XML (or declares a document type).
bool ReadPhotoSphereXmp(const char* text, size_t size, PhotoSphere* sphere, std::string* error);

// Where the photo's pixels sit on the full sphere, in the photo's own pixels: the full panorama
// is fullWidth x fullHeight (2:1), the photo's top-left corner at (left, top); columns wrap.
struct PhotoPlacement {
    double fullWidth = 0;
    double fullHeight = 0;
    double left = 0;
    double top = 0;
    bool cropped = false;
    bool fromMetadata = false;
};

// The widest full panorama a placement makes, in the photo's own pixels: as wide as a JPEG can
// be, which the decoder's smallest scale (1/8) turns into 8192 x 4096 pixels. Every size and
// offset of a placement is bounded by it, checked as a double before it becomes an int.
inline constexpr double kMaxPhotoPanoramaWidth = 65536;

// A photo of width x height pixels is a full-sphere panorama when it is 2:1, or when its GPano
// properties say equirectangular and place it within a 2:1 full panorama no wider than
// kMaxPhotoPanoramaWidth and of at most 64 times the photo's pixels (any up to 8192 x 4096
// pixels). False with the one-line reason ("not a full-sphere panorama (3000 x
// 2000 pixels, ...)") otherwise.
bool PlacePhoto(int width, int height, const PhotoSphere& sphere, PhotoPlacement* placement,
                std::string* error);

// The view a photo asks to open with, relative to the middle of its full panorama (yaw 0):
// InitialViewHeading less PoseHeading, InitialViewPitch, InitialHorizontalFOV; each when given
// and, after the arithmetic, finite and in range (yaw within +-180, pitch within +-90, field of
// view between 0 and 180 degrees).
struct PhotoStartView {
    std::optional<double> yaw, pitch, fov;
};
PhotoStartView StartViewOf(const PhotoSphere& sphere);

// The zoom step (0 to 8) whose view is nearest a start view `horizontalFov` degrees wide on a
// screen of `aspect` (height over width): the viewer's field of view is no horizontal angle
// (its vertical one is aspect x fov), so a photo's InitialHorizontalFOVDegrees becomes the
// step whose horizontal angle on that screen is nearest it.
int StartZoomStep(double horizontalFov, double aspect);

// Everything known about a photo before its pixels are decoded.
struct PhotoInfo {
    PhotoHeader header;
    PhotoSphere sphere;
    std::string xmpError;  // why an XMP packet was not read, empty when all were
    PhotoPlacement placement;
    PhotoStartView startView;
};

// Reads the header and metadata of a photo and places it. False with a one-line reason when it
// is no JPEG, is damaged or is not a full-sphere panorama.
bool InspectPhoto(const uint8_t* data, size_t size, PhotoInfo* info, std::string* error);

// Where the DC scans at the start of a progressive JPEG end: the offset of its first scan of
// AC coefficients (0 when the picture is not progressive, has no such scan or is damaged
// before it). The bytes up to there, closed by an EOI marker, decode cleanly as the picture's
// DC image: at 1/8 scale, the whole picture from a fraction of its data.
size_t PhotoDcScansEnd(const uint8_t* data, size_t size);

// The packer's face size for a full panorama `fullWidth` pixels wide: a quarter of it to the
// nearest power of two, from 8 to 8192, and no larger than `maxSide` when that is given.
int PhotoFaceSize(double fullWidth, int maxSide = 0);

// The grey the viewer clears to: where a cropped photo leaves the sphere uncovered.
inline constexpr uint8_t kUncoveredGrey = 0xE5;

// Limits of a photo's decode. The picture is decoded at the largest of the decoder's scaling
// factors whose full panorama stays within maxPanoramaPixels and whose memory is there (the
// smallest factor when none fits, up to 8192 x 4096 pixels there); never refused for its size
// alone when it was placed by PlacePhoto.
struct PhotoDecodeLimits {
    int64_t maxPanoramaPixels = 0;
    int maxFaceSide = 0;  // 0: the packer's rule alone
    int faceSize = 0;     // 0: PhotoFaceSize of the decoded panorama's width
    int threads = 0;      // 0: every core
    bool bgr = false;     // faces as BGR (the viewer's decode buffers) instead of RGB
    // Faces turned so that the start view's heading is yaw 0: a ".360" file keeps no start view.
    bool startHeadingAhead = false;
    bool forViewing = false;  // the cheaper projection of faces that are only shown
};

// How the photo's faces are made from its panorama: levelled by the pose of the camera that
// took it (PosePitchDegrees, PoseRollDegrees, each when finite and in range; the camera turned
// by its pitch, then rolled clockwise about its line of sight by its roll) and, when
// `headingAhead`, turned so that the start view's heading lies at yaw 0.
FaceProjection PhotoProjection(const PhotoInfo& info, bool headingAhead, bool forViewing = false);

// The field of view the viewer opens the photo with on a view of `aspect` (height over width):
// the zoom step nearest its start view's horizontal angle, else the viewer's start zoom step.
double PhotoStartFov(const PhotoInfo& info, double aspect);

// The photo described by the JPEG thumbnail it carries: the same placement at the thumbnail's
// scale. False when it carries none, or one of another shape or larger than the photo.
bool CarriedThumbnailAsPhoto(const uint8_t* data, const PhotoInfo& info, PhotoInfo* small);

// The photo's full panorama, decoded and placed (the uncovered part grey). False with the
// decoder's own reason when the data is damaged.
bool DecodePhotoPanorama(const uint8_t* data, size_t size, const PhotoInfo& info,
                         const PhotoDecodeLimits& limits, RgbImage* panorama, std::string* error);

// The photo's full panorama decoded row by row at full scale into a ring of its rows, for a
// baseline, upright photo that fills its panorama as it is stored, within the limits
// (PhotoDecodesByRows; DecodePhotoPanorama is the path of every other): the caller works on
// each row soon after it is decoded and never holds the whole picture. SizePhotoPanoramaRing
// makes room for `rows` rows (all of them when the photo has no more; false without the
// memory), and DecodePhotoPanoramaRows decodes into it as jpeg::DecodeByRowsIntoRing does:
// roomUntil(end) before rows past the room it last gave overwrite others (it gives the end of
// the rows that may be written now, or 0 to stop), rowsDone(n) as the first n rows are
// complete. On damaged data it stops with the decoder's own reason.
bool PhotoDecodesByRows(const PhotoInfo& info, const PhotoDecodeLimits& limits);
bool SizePhotoPanoramaRing(const PhotoInfo& info, int rows, RgbImage* ring);
bool DecodePhotoPanoramaRows(const uint8_t* data, size_t size, const PhotoInfo& info,
                             const PhotoDecodeLimits& limits, RgbImage* ring,
                             const std::function<int(int end)>& roomUntil,
                             const std::function<void(int rows)>& rowsDone, std::string* error);

// The photo's six cube faces (file order, kDefaultBorder pixels of border), made from its
// decoded panorama on every core; `faceDone` as for EquirectToCubeFaces.
bool MakePhotoFaces(const uint8_t* data, size_t size, const PhotoInfo& info,
                    const PhotoDecodeLimits& limits, std::vector<RgbImage>* faces,
                    std::string* error,
                    const std::function<void(int face, const RgbImage& image)>& faceDone = nullptr);

// How a panorama is packed into a ".360" file: the face size (0: the packer's rule), the JPEG
// quality of its faces and thumbnail, and the thumbnail's size.
struct PanoramaPackOptions {
    int faceSize = 0;
    int quality = 90;
    int thumbnailWidth = 160;
    int thumbnailHeight = 120;
};

// Largest decoded panorama the packer takes at full scale: its pixels stay below 2 GiB.
inline constexpr int64_t kMaxPackedPanoramaPixels = int64_t{32768} * 16384;

// Faces are shrunk by this factor (to about 256 pixels) before the thumbnail is drawn.
int ThumbnailShrinkFactor(int side);

// The thumbnail of a cube: the viewer's start view (yaw 0, pitch 0, the start zoom step) drawn
// from faces already shrunk by ThumbnailShrinkFactor, whose border is `border` of their pixels.
bool MakeCubeThumbnail(const std::vector<RgbImage>& shrunkFaces, double border,
                       const PanoramaPackOptions& options, std::vector<uint8_t>* jpegBytes,
                       std::string* error);

// The same thumbnail of the view from (yaw, pitch) with a horizontal field of view `fov`.
bool MakeViewThumbnail(const std::vector<RgbImage>& shrunkFaces, double border, double yaw,
                       double pitch, double fov, const PanoramaPackOptions& options,
                       std::vector<uint8_t>* jpegBytes, std::string* error);

// A photo's ".360" contents as the packer writes them: its six faces (MakePhotoFaces at the
// packer's limits, every face encoded as soon as it is made) and the thumbnail. The same photo
// and options always give the same bytes.
bool PackPhoto(const uint8_t* data, size_t size, const PhotoInfo& info,
               const PanoramaPackOptions& options, std::vector<std::vector<uint8_t>>* faces,
               std::vector<uint8_t>* thumbnail, std::string* error);

}  // namespace zelvo

namespace zelvo {

// A width x height JPEG of the photo's start view, drawn as the thumbnail of a ".360" file is,
// for the chooser: from the thumbnail the photo carries when it is large enough, else from a
// scaled decode.
bool MakePhotoThumbnail(const uint8_t* data, size_t size, const PhotoInfo& info, int width,
                        int height, std::vector<uint8_t>* jpegBytes, std::string* error);

// The whole file, when it is no larger than a photo can be (1 GiB); false with a one-line
// reason.
bool ReadPhotoFile(const char* path, std::vector<uint8_t>* bytes, std::string* error);

// True when the file is a JPEG that is a full-sphere panorama, judged by its header alone (the
// image data is not read): for looking through a folder of photos quickly.
bool IsPanoramaPhotoFile(const char* path);

}  // namespace zelvo

namespace zelvo {

// A photo packed into a temporary ".360" file: `directory` (with its last separator) holds only
// `fileName`, the photo's name with ".360" for its extension. Both go when this is destroyed.
struct PackedPhoto {
    std::string directory;
    std::string fileName;
    PackedPhoto() = default;
    PackedPhoto(const PackedPhoto&) = delete;
    PackedPhoto& operator=(const PackedPhoto&) = delete;
    ~PackedPhoto();
};

// Packs the photo at `path` as `zelvo-tool pack --equirect` does, with its default options,
// into a fresh temporary folder; false with a one-line reason.
bool PackPhotoToTemporaryFile(const char* path, PackedPhoto* packed, std::string* error);

}  // namespace zelvo
