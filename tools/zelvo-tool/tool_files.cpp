// Whole-file reads, PNG encoding, atomic writes and option parsing for the zelvo-tool commands.
#include "tool_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/view360.h"  // kMaxDecodeSide
#include "package/file_io.h"
#include "platform/jpeg.h"

// stb_image_write, private to this file (static functions).
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace zelvo::tool {

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    const int failure = zelvo::ReadWholeFile(path, bytes);
    // The package reader gives 0 for success or an errno value. EIO gets its own wording, and
    // other values are worded by strerror; on success `error` is left as it was.
    if (failure == EIO)
        *error = "cannot be read";
    else if (failure)
        *error = std::string("cannot open: ") + std::strerror(failure);
    return failure == 0;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error) {
    // A panorama or picture is an ordinary file; one written over keeps its mode.
    const int failure = zelvo::WriteFileAtomically(path, bytes, OrdinaryFileMode());
    if (failure)
        *error = std::string("cannot be written: ") + WriteFailureText(failure);
    return failure == 0;
}

bool EncodePng(const std::vector<uint8_t>& rgb, int width, int height, std::vector<uint8_t>* png) {
    // The callback below only appends, so bytes left from an earlier use would end up in front of
    // the PNG.
    png->clear();
    // Captures nothing, so that it converts to the plain function pointer stb takes; the output
    // vector travels through `context` instead.
    auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        const auto* bytes = static_cast<const uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    // The row stride is width * 3, and only a bare pointer is passed, so `rgb` must hold width *
    // height * 3 bytes.
    return stbi_write_png_to_func(append, png, width, height, 3, rgb.data(), width * 3) != 0 &&
           !png->empty();
}

bool ParseInt(const char* text, int low, int high, int* value) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // refuse a good number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // Text after the digits ("12px") leaves `end` on a character, as does text with no digits at
    // all. The range is checked as long, before the cast to int could cut the value.
    if (errno != 0 || *end != 0 || v < low || v > high)
        return false;
    *value = static_cast<int>(v);
    return true;
}

bool ParseSize(const char* text, int low, int high, int* width, int* height) {
    if (!text)
        return false;
    // Splits at the first 'x': "640x480" gives "640" and "480", while "640x480x2" leaves "480x2",
    // which ParseInt refuses. `width` may already be set when the height fails.
    const char* x = std::strchr(text, 'x');
    if (!x)
        return false;
    const std::string w(text, static_cast<size_t>(x - text));
    return ParseInt(w.c_str(), low, high, width) && ParseInt(x + 1, low, high, height);
}

std::string FaceDamage(const std::vector<uint8_t>& image, size_t k) {
    const std::string what = "image " + std::to_string(k);
    jpeg::Header header;
    if (!jpeg::ReadHeader(image.data(), image.size(), &header))
        return what + " is not a JPEG image";
    if (header.width != header.height)
        return what + " is not square (" + std::to_string(header.width) + " x " +
               std::to_string(header.height) + ")";
    // The sides are equal by now, so checking the width covers both.
    if (header.width > kMaxDecodeSide)
        return what + " is larger than " + std::to_string(kMaxDecodeSide) + " pixels";
    return "";
}

int Refuse(const char* command, const std::string& message) {
    std::fprintf(stderr, "zelvo-tool %s: %s\n", command, message.c_str());
    return 1;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control
    // characters; they pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace zelvo::tool
