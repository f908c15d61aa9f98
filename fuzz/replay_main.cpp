// Runs a fuzz target once on each file named on its command line (folders: every regular file in
// them, in name order), for compilers without libFuzzer: the corpus replay of the sanitizer
// build. Reports how many inputs it ran; a broken promise or a sanitizer report ends it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The bytes of a file; false when it cannot be read.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> files;
            for (const auto& item : std::filesystem::directory_iterator(arg))
                if (item.is_regular_file())
                    files.push_back(item.path());
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else {
            inputs.push_back(arg);
        }
    }
    size_t ran = 0;
    for (const auto& path : inputs) {
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(path, &bytes)) {
            std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
            return 1;
        }
        // An empty vector's data() may be null; libFuzzer hands out a valid pointer.
        static const uint8_t kNothing = 0;
        LLVMFuzzerTestOneInput(bytes.empty() ? &kNothing : bytes.data(), bytes.size());
        ++ran;
    }
    std::printf("%s: %zu inputs replayed\n", argv[0], ran);
    return 0;
}
