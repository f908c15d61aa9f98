// What the fuzz targets share: a scratch folder of their own for the files they write, the
// running program's Package marker (the digits an export would have written into this program),
// a small reader that cuts one input into the values a target needs, and the invariant check
// that turns a broken promise of a reader into a crash the fuzzer reports.
//
// The same sources build as libFuzzer programs (clang) and as replay programs (any compiler,
// replay_main.cpp), so nothing here depends on libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/view360.h"
#include "support/fake_gfx.h"

namespace zelvo::fuzz {

// Stops the run with a message when a reader broke one of its promises; the fuzzer keeps the
// input that did it.
#define FUZZ_CHECK(condition)                                           \
    do {                                                                \
        if (!(condition))                                               \
            ::zelvo::fuzz::CheckFailed(#condition, __FILE__, __LINE__); \
    } while (0)
[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

// A folder of this process's own, made on first use and removed when the process ends.
const std::string& ScratchDir();
// Writes the bytes to ScratchDir()/name and returns the path; aborts when that fails (a full
// disk is no finding of the target).
std::string WriteScratchFile(const std::string& name, const void* data, size_t size);
// The length of a file, -1 when it cannot be read.
int64_t FileLength(const std::string& path);

// Sets the running program's marker digits, as an exported viewer carries them: 0 is
// "00000000", a program without a Package. Values above 99 999 999 are cut to that.
void SetRunningImageLength(uint32_t length);

// A small image that a Package can be appended to: the marker (its digits "00000000", as a
// writer expects to find it) and zero padding up to `length` bytes (at least the marker's 17).
std::vector<uint8_t> ProgramImage(size_t length);

// Cuts one input into parts, front to back; reads past the end give zeros and empty parts.
class InputReader {
  public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte();
    uint32_t Uint32();
    // The next `n` bytes (fewer at the end).
    std::vector<uint8_t> Bytes(size_t n);
    // Bytes up to the next `separator` (not included) or the end.
    std::string Until(char separator);
    // Everything not read yet.
    std::vector<uint8_t> Rest();
    size_t Remaining() const { return size_ - at_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A viewer on the recording graphics layer with its renderer up (context, device, caps and
// viewport), as the set-up leaves it before the UI images: what the loaders need, no window.
struct FakeViewer {
    testing::FakeGfx fake;
    std::unique_ptr<View360> view;
};
std::unique_ptr<FakeViewer> MakeFakeViewer();

}  // namespace zelvo::fuzz
