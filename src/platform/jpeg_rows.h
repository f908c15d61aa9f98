// A JPEG decoded row by row, for a caller that starts on the first rows while the decoder is
// still on the later ones (the TurboJPEG calls of jpeg.h hand out a picture only once it is
// whole). Implemented on libjpeg-turbo's scanline interface, in jpeg_rows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zelvo::jpeg {

// Decodes the whole image at full scale as 3-byte pixels (BGR or RGB) into `pixels`, a buffer
// of `width` x `height` pixels with one row every `pitch` bytes, top to bottom, calling
// `rowsDone(n)` each time the first n rows are complete (at least every `batchRows` rows, and
// once at the end). The same pixels as DecodeBgr and DecodeRgb. False with a one-line reason,
// nothing written, when the image is not of that size; false with the decoder's reason when
// the data is damaged or cut short, warnings included (the rows handed on before are sound).
bool DecodeRowsInOrder(const uint8_t* data, size_t size, bool bgr, int width, int height,
                       uint8_t* pixels, size_t pitch, int batchRows,
                       const std::function<void(int rows)>& rowsDone, std::string* error);

}  // namespace zelvo::jpeg
