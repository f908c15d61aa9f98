// Decoding a JPEG row band by row band, for a caller that works on the rows behind the decoder
// (the panorama loader dithers and converts its first face while the face still decodes).
// The implementation (jpeg_rows.cpp) reads through libjpeg-turbo's scanline interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zelvo::jpeg {

// Decodes the whole image as 3-byte BGR pixels into the top-left corner of `pixels`, one row
// every `pitch` bytes, as DecodeBgr does and to the same bytes, and calls `rowsFinal(n)` on
// the decoding thread each time rows 0 .. n - 1 are final (n grows to the image's height). An
// image of one interleaved scan comes out band by band; any other (progressive, or with a scan
// for each component) is decoded whole first. Corrupt or truncated data is a failure, never a
// partly filled success: rows already handed on may then hold anything.
bool DecodeBgrByRows(const uint8_t* data, size_t size, uint8_t* pixels, int pitch,
                     const std::function<void(int32_t rows)>& rowsFinal,
                     std::string* error = nullptr);

}  // namespace zelvo::jpeg
