// A JPEG decoded through libjpeg's scanline interface, so that the rows can be handed on as
// they come. The settings are those the whole-image decode (jpeg_turbo.cpp) gives TurboJPEG:
// BGR output, the accurate integer inverse DCT, smooth chroma upsampling, and every warning of
// the library (truncated or damaged data) a failure.
#include "platform/jpeg_rows.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <algorithm>

#include "platform/jpeg.h"

namespace zelvo::jpeg {

namespace {

// Rows asked of the library at a time: a band of 4:2:0 blocks is 16 rows.
constexpr int kRowsAtATime = 16;

// The library's error manager, whose failures jump back to the decode with its message.
struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JumpBack(j_common_ptr info) {
    ErrorJump* jump = reinterpret_cast<ErrorJump*>(info->err);
    (*info->err->format_message)(info, jump->message);
    std::longjmp(jump->back, 1);
}

// A warning (level -1) fails the decode as an error does; trace messages are dropped.
void WarningIsFailure(j_common_ptr info, int level) {
    if (level < 0)
        JumpBack(info);
}

enum class Outcome { Decoded, Failed, NeedsWholeImage };

// The scanline decode. Nothing here has a destructor: a failure jumps back over this frame.
Outcome DecodeRows(const uint8_t* data, size_t size, uint8_t* pixels, int pitch,
                   const std::function<void(int32_t)>& rowsFinal, ErrorJump* jump) {
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&jump->manager);
    jump->manager.error_exit = JumpBack;
    jump->manager.emit_message = WarningIsFailure;
    jump->message[0] = '\0';
    if (setjmp(jump->back)) {
        jpeg_destroy_decompress(&info);
        return Outcome::Failed;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (jpeg_has_multiple_scans(&info)) {
        jpeg_destroy_decompress(&info);
        return Outcome::NeedsWholeImage;
    }
    info.out_color_space = JCS_EXT_BGR;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    JSAMPROW rows[kRowsAtATime];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(kRowsAtATime, info.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = pixels + static_cast<size_t>(first + i) * static_cast<size_t>(pitch);
        jpeg_read_scanlines(&info, rows, count);
        rowsFinal(static_cast<int32_t>(info.output_scanline));
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return Outcome::Decoded;
}

}  // namespace

bool DecodeBgrByRows(const uint8_t* data, size_t size, uint8_t* pixels, int pitch,
                     const std::function<void(int32_t rows)>& rowsFinal, std::string* error) {
    Header header;
    if (!ReadHeader(data, size, &header, error) || !DecodeCostFits(data, size, error))
        return false;
    ErrorJump jump;
    switch (DecodeRows(data, size, pixels, pitch, rowsFinal, &jump)) {
        case Outcome::Decoded:
            return true;
        case Outcome::Failed:
            if (error)
                *error = jump.message;
            return false;
        case Outcome::NeedsWholeImage:
            break;
    }
    if (!DecodeBgr(data, size, pixels, pitch, error))
        return false;
    rowsFinal(header.height);
    return true;
}

}  // namespace zelvo::jpeg
