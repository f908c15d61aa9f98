// Row-by-row decoding through libjpeg-turbo's scanline interface, with the settings of the
// TurboJPEG decodes (accurate integer DCT, smooth chroma upsampling), so that both give the same
// pixels. Errors leave through longjmp out of the library's calls, as libjpeg requires; a
// warning stops the decode just as an error does.
#include "platform/jpeg_rows.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace zelvo::jpeg {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void ErrorExit(j_common_ptr info) {
    ErrorManager* manager = reinterpret_cast<ErrorManager*>(info->err);
    manager->base.format_message(info, manager->message);
    std::longjmp(manager->escape, 1);
}

// Warnings (level -1) end the decode: damaged data must not pass as a picture.
void EmitMessage(j_common_ptr info, int level) {
    if (level < 0)
        ErrorExit(info);
}

}  // namespace

bool DecodeRowsInOrder(const uint8_t* data, size_t size, bool bgr, int width, int height,
                       uint8_t* pixels, size_t pitch, int batchRows,
                       const std::function<void(int rows)>& rowsDone, std::string* error) {
    jpeg_decompress_struct info{};
    ErrorManager manager{};
    info.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = ErrorExit;
    manager.base.emit_message = EmitMessage;
    // Nothing with a destructor lives in this frame past setjmp: a longjmp would skip it.
    // Volatile: read after a longjmp back into this frame.
    volatile bool created = false;
    JSAMPROW rows[16];
    if (setjmp(manager.escape)) {
        if (error)
            *error = manager.message;
        if (created)
            jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    created = true;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = bgr ? JCS_EXT_BGR : JCS_EXT_RGB;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    jpeg_calc_output_dimensions(&info);
    if (info.output_width != static_cast<JDIMENSION>(width) ||
        info.output_height != static_cast<JDIMENSION>(height) ||
        static_cast<size_t>(width) * 3 > pitch) {
        if (error)
            *error = "its picture is " + std::to_string(info.output_width) + " x " +
                     std::to_string(info.output_height) + " pixels, not " + std::to_string(width) +
                     " x " + std::to_string(height);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    const int perCall = std::clamp(info.rec_outbuf_height, 1, 16);
    int handed = 0;
    while (info.output_scanline < info.output_height) {
        const int at = static_cast<int>(info.output_scanline);
        const int count = std::min(perCall, height - at);
        for (int i = 0; i < count; ++i)
            rows[i] = pixels + pitch * static_cast<size_t>(at + i);
        jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(count));
        const int done = static_cast<int>(info.output_scanline);
        if (done - handed >= batchRows || done == height) {
            rowsDone(done);
            handed = done;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace zelvo::jpeg
