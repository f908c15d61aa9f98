// Files on disk for the Package and catalogue tests: byte files, a stand-in program image
// holding the marker, and a way to make this test program behave as a viewer that carries a
// Package (its own marker digits and its own path). Each test works in a ScratchFolder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/view360.h"
#include "package/package.h"
#include "support/scratch_folder.h"

extern "C" volatile char zelvo_package_marker[17];

namespace zelvo::testing {

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    // fwrite must not be handed the null of an empty vector.
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

inline std::vector<uint8_t> Text(const std::string& s) {
    return {s.begin(), s.end()};
}

// Bytes 0, 1, 2, ... of the given length (every value appears once 256 bytes are there).
inline std::vector<uint8_t> Counting(size_t length, uint8_t start = 0) {
    std::vector<uint8_t> b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>(start + i);
    return b;
}

// A stand-in program image of `length` bytes with the marker "GEBATAD_00000000" at `at`.
inline std::vector<uint8_t> ProgramImage(size_t length, size_t at = 100) {
    std::vector<uint8_t> image = Counting(length, 7);
    char marker[kMarkerTextLength];
    MarkerText(marker);
    std::memcpy(image.data() + at, marker, kMarkerTextLength);
    std::memcpy(image.data() + at + kMarkerTextLength, "00000000", 9);
    return image;
}

inline int32_t Int32At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 |
                                uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24);
}

inline void PutInt32(std::vector<uint8_t>* b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
        (*b)[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// While it lives, this test program carries a Package: its marker digits read `imageLength`
// and its own file is `path`. Everything returns to "no Package" afterwards.
class OwnPackage {
  public:
    OwnPackage(const std::string& path, uint32_t imageLength) : saved_(ModulePath()) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08u", imageLength);
        for (int i = 0; i < 8; ++i)
            zelvo_package_marker[8 + i] = digits[i];
        SetModulePath(path.c_str());
    }
    ~OwnPackage() {
        for (int i = 0; i < 8; ++i)
            zelvo_package_marker[8 + i] = '0';
        SetModulePath(saved_.c_str());
    }

  private:
    std::string saved_;
};

// Writes a viewer: a stand-in image of `imageLength` bytes followed by a Package of the named
// files (each written first into `dir` with the given contents).
struct EntryFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

inline std::string WriteViewer(const ScratchFolder& dir, const std::string& name,
                               size_t imageLength, const std::vector<EntryFile>& entries) {
    const std::string source = dir / (name + ".image");
    WriteBytes(source, ProgramImage(imageLength));
    std::vector<std::string> paths;
    std::vector<const char*> names;
    std::vector<int32_t> sizes;
    for (const EntryFile& e : entries) {
        paths.push_back(dir / e.name);
        WriteBytes(paths.back(), e.bytes);
        sizes.push_back(static_cast<int32_t>(e.bytes.size()));
    }
    for (const std::string& p : paths)
        names.push_back(p.c_str());
    const std::string target = dir / name;
    EXPECT_EQ(WritePackagedExecutable(names.data(), sizes.data(), static_cast<int>(names.size()),
                                      source.c_str(), target.c_str(), true),
              0);
    return target;
}

}  // namespace zelvo::testing
