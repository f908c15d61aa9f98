// Baseline JPEG decoding into BGR rows at a caller's pitch, and encoding for the authoring
// tools. The implementation (jpeg_turbo.cpp) is the only code that includes TurboJPEG.
//
// Every decode is refused with a one-line reason before it starts when its markers say it
// would cost too much: a progressive or multi-scan JPEG whose whole-image coefficients (128
// bytes a block of each component, whatever the scale) pass 512 MiB or a quarter of the
// machine's memory, more than 100 scans, or more than 67 million block reads over its scans;
// and any Huffman-coded JPEG whose image data has fewer bits than it claims blocks (a frame
// header that claims a large picture over a few bytes of data).
// Decodes side by side share that coefficient memory: one waits for another to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::jpeg {

struct Header {
    int width = 0;
    int height = 0;
};

// False with that one-line reason when a decode of the image would cost more than a decode
// may: for a caller to find out before it makes room for the decoded picture.
bool DecodeCostFits(const uint8_t* data, size_t size, std::string* error = nullptr);

// Reads the frame header; false (with a reason in *error when given) when the bytes are no JPEG.
bool ReadHeader(const uint8_t* data, size_t size, Header* header, std::string* error = nullptr);

// Decodes the whole image as 3-byte BGR pixels into the top-left corner of `pixels`, one row
// every `pitch` bytes; the buffer must hold height rows of pitch bytes. Corrupt or truncated
// data is a failure, never a partly filled success; a picture whose data is whole but whose EOI
// marker is missing, or has stray bytes before it, decodes. CMYK and YCCK pictures come out as
// RGB (their inks inverted when an Adobe segment marks the file, as Adobe's applications write
// them).
bool DecodeBgr(const uint8_t* data, size_t size, uint8_t* pixels, int pitch,
               std::string* error = nullptr);

// Same, as RGB.
bool DecodeRgb(const uint8_t* data, size_t size, uint8_t* pixels, int pitch,
               std::string* error = nullptr);

// Called on the decoding thread each time rows 0 .. rows - 1 of the picture are final.
using RowsDone = std::function<void(int32_t rows)>;

// The most rows a decode by rows writes at once (a band of 4:2:0 blocks), and how often it
// hands its rows on.
inline constexpr int32_t kRowsAtATime = 16;

// Decodes as DecodeBgr / DecodeRgb do, to the same bytes, for a caller that works on the rows
// behind the decoder: `rowsDone(n)` is called every kRowsAtATime rows or so and once at the height.
// A picture of one interleaved scan comes out band by band as it decodes; a progressive one once
// its scans are read. `width` x `height` is what the buffer was made for: a picture of another
// size is refused before a row is written. On a failure the rows handed on before it may hold
// anything.
bool DecodeByRows(const uint8_t* data, size_t size, bool bgr, int width, int height,
                  uint8_t* pixels, int pitch, const RowsDone& rowsDone,
                  std::string* error = nullptr);

// Rows kept in a ring of `rows` rows, for a caller that is done with a row soon after it is
// decoded: row y of the picture lands at row y % rows of the buffer. Before rows beyond those
// it may write are written, every row before them having been handed on, `roomUntil(end)` is
// called; it returns once the rows up to `end` (exclusive) overwrite none still needed, with
// the end of all the rows that may be written now (at least `end`), or 0 to stop the decode
// (a failure). The decoder asks again only past that end.
struct RowRing {
    int32_t rows = 0;
    std::function<int32_t(int32_t end)> roomUntil;
};

// DecodeByRows into a ring of rows.
bool DecodeByRowsIntoRing(const uint8_t* data, size_t size, bool bgr, int width, int height,
                          uint8_t* pixels, int pitch, const RowRing& ring, const RowsDone& rowsDone,
                          std::string* error = nullptr);

// The smallest size that the decoder's DCT scaling (1/8 to 1 of the image) gives whose width
// and height are both at least `minSide` (the full size when none is that small).
Header ScaledSizeAtLeast(const Header& full, int minSide);

// Decodes the image scaled to `size` (one that ScaledSizeAtLeast gave for it) as RGB rows, one
// every `pitch` bytes. Decoding at 1/2, 1/4 or 1/8 skips most of the inverse DCT's work, which
// is what makes small views of large faces cheap. Corrupt or truncated data is a failure.
bool DecodeRgbScaled(const uint8_t* data, size_t size, const Header& scaled, uint8_t* pixels,
                     int pitch, std::string* error = nullptr);

// A factor num/denom the decoder can scale an image by while decoding (in its DCT, so that a
// smaller picture costs less memory and less time than a full decode and a shrink).
struct ScalingFactor {
    int num = 1;
    int denom = 1;
};

// The factors of at most 1 the decoder offers, largest first (1/1 always among them).
std::vector<ScalingFactor> ReducingScalingFactors();

// The side a scaled decode gives an image's side of `side` pixels.
int ScaledSide(int side, ScalingFactor factor);

// Decodes the whole image scaled by `factor` (ScaledSide of both sides) into the top-left
// corner of `pixels`, as DecodeBgr / DecodeRgb do.
bool DecodeScaled(const uint8_t* data, size_t size, ScalingFactor factor, bool bgr, uint8_t* pixels,
                  int pitch, std::string* error = nullptr);

// Encodes RGB rows (3 bytes a pixel) as a baseline JPEG with 4:2:0 chroma at the quality.
bool EncodeRgb(const uint8_t* pixels, int width, int height, int pitch, int quality,
               std::vector<uint8_t>* out, std::string* error = nullptr);

// How finely colour is kept: halved in both directions (4:2:0, photographs) or at every pixel
// (4:4:4, drawn pictures whose coloured edges must stay sharp, such as the UI sprites).
enum class Chroma { Subsampled420, Full444 };

// Same, with the chroma sampling chosen by the caller; progressive coding when asked (as some
// cameras write their photos).
bool EncodeRgb(const uint8_t* pixels, int width, int height, int pitch, int quality, Chroma chroma,
               std::vector<uint8_t>* out, std::string* error = nullptr, bool progressive = false);

// Encodes 8-bit grey rows as a baseline JPEG.
bool EncodeGray(const uint8_t* pixels, int width, int height, int pitch, int quality,
                std::vector<uint8_t>* out, std::string* error = nullptr);

}  // namespace zelvo::jpeg
