// Little-endian 32-bit integers in files and buffers, and a stream that closes itself: the
// few byte-level helpers every reader and writer of the file formats shares.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace zelvo {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f)
            std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

inline int32_t Int32At(const uint8_t* b) {
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 |
                                static_cast<uint32_t>(b[3]) << 24);
}

inline bool ReadInt32(std::FILE* f, int32_t* v) {
    uint8_t b[4];
    if (std::fread(b, 1, 4, f) != 4)
        return false;
    *v = Int32At(b);
    return true;
}

inline bool WriteInt32(std::FILE* f, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                          static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
    return std::fwrite(b, 1, 4, f) == 4;
}

}  // namespace zelvo
