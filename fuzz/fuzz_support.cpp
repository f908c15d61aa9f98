// Scratch files, the running program's marker, the input reader and the fake viewer of the fuzz
// targets (see fuzz_support.h).
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "package/package.h"

// The running program's Package marker (app/program.cpp); the targets write its digits as an
// export writes them into the copy it makes.
extern "C" volatile char zelvo_package_marker[17];

namespace zelvo::fuzz {

namespace {

// Stays empty until ScratchDir has made the folder, then holds its path unchanged until the
// process ends.
std::string g_scratch;

void RemoveScratch() {
    if (!g_scratch.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(g_scratch, ignored);
    }
}

}  // namespace

// abort runs no atexit handlers, so after a broken promise the scratch folder and the files in it
// stay on disk.
void CheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, condition);
    std::abort();
}

const std::string& ScratchDir() {
    if (g_scratch.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so they must end
        // a writable string.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("zelvo fuzz: mkdtemp");
            std::abort();
        }
        g_scratch = pattern;
        std::atexit(RemoveScratch);
    }
    return g_scratch;
}

std::string WriteScratchFile(const std::string& name, const void* data, size_t size) {
    const std::string path = ScratchDir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // With size 0 fwrite is skipped, so data may be null. The result of fclose counts too, because
    // buffered bytes may reach the disk only then.
    if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

int64_t FileLength(const std::string& path) {
    std::error_code error;
    const auto n = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<int64_t>(n);
}

void SetRunningImageLength(uint32_t length) {
    // "%08u" pads but doesn't cut: 64 gives "00000064", while 100000000 would give nine digits and
    // lose its last one in the copy.
    if (length > kMaxImageLength)
        length = kMaxImageLength;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08u", length);
    for (int i = 0; i < kMarkerDigitCount; ++i)
        zelvo_package_marker[kMarkerTextLength + i] = digits[i];
}

std::vector<uint8_t> ProgramImage(size_t length) {
    // The minimum of 17 keeps the two writes below inside the buffer even for length 0.
    std::vector<uint8_t> image(std::max<size_t>(length, 17), 0);
    char marker[kMarkerTextLength];
    MarkerText(marker);
    std::memcpy(image.data(), marker, kMarkerTextLength);
    std::memset(image.data() + kMarkerTextLength, '0', kMarkerDigitCount);
    return image;
}

uint8_t InputReader::Byte() {
    return at_ < size_ ? data_[at_++] : 0;
}

uint32_t InputReader::Uint32() {
    uint32_t v = 0;
    // Lowest byte first: 01 02 00 00 gives 513. Bytes missing at the end count as zero, so a short
    // input still gives a value.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
}

std::vector<uint8_t> InputReader::Bytes(size_t n) {
    // Cutting n to what is left, before it is added to at_, keeps the sum from overflowing and at_
    // from passing size_.
    n = std::min(n, size_ - at_);
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
}

std::string InputReader::Until(char separator) {
    std::string out;
    // The separator is compared as an unsigned byte, since a plain char above 0x7F may be negative
    // and would then match nothing.
    while (at_ < size_ && data_[at_] != static_cast<uint8_t>(separator))
        out.push_back(static_cast<char>(data_[at_++]));
    if (at_ < size_)
        ++at_;  // the separator
    return out;
}

std::vector<uint8_t> InputReader::Rest() {
    return Bytes(size_ - at_);
}

std::unique_ptr<FakeViewer> MakeFakeViewer() {
    auto viewer = std::make_unique<FakeViewer>();
    viewer->fake = testing::MakeFakeGfx();
    viewer->view = std::make_unique<View360>(std::move(viewer->fake.system));
    if (!testing::AdoptRendererOnDouble(*viewer->view)) {
        std::fprintf(stderr, "zelvo fuzz: the recording graphics layer did not start\n");
        std::abort();
    }
    return viewer;
}

}  // namespace zelvo::fuzz
