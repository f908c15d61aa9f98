// Fuzz target: the Package directory and its name slots. The input is a whole program file
// with its Package. The running program's marker digits are set to the digits of the first
// marker in the file (as in an exported viewer, whose digits are its own image length), and
// the program's own path to the file; then the lookups of the running program
// (FindStartPanorama, OpenPackageEntry for every name there may be), the directory reader of
// the authoring tool (ReadPackageDirectory) and the copy without the last entry
// (CopyWithoutLastEntry) all read it.
//
// Input: the program file. Without a marker in it, the digits are 00000032.
#include <cstring>
#include <set>
#include <string>

#include "app/view360.h"
#include "fuzz_support.h"
#include "package/package.h"

using namespace zelvo;

namespace {

constexpr uint32_t kDefaultImageLength = 32;
// Bytes of one entry read back at most; entries are never longer than the input anyway.
constexpr long kMaxEntryRead = 1 << 20;

// Opens the entry and checks what OpenPackageEntry promises: a stream inside the file, at the
// first byte of the entry, with its end inside the file; reads the entry through.
void CheckEntry(const char* name, int64_t fileLength) {
    long end = -1;
    std::FILE* f = OpenPackageEntry(name, &end);
    if (!f)
        return;
    const long position = std::ftell(f);
    FUZZ_CHECK(position >= 0 && position <= end && end <= fileLength);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min(end - position, kMaxEntryRead)));
    FUZZ_CHECK(ReadUnscrambled(bytes.data(), 1, bytes.size(), f) == bytes.size());
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t digits = kDefaultImageLength;
    if (FindMarker(data, size, &digits) < 0)
        digits = kDefaultImageLength;
    fuzz::SetRunningImageLength(digits);
    const std::string path = fuzz::WriteScratchFile("viewer.exe", data, size);
    SetModulePath(path.c_str());
    const int64_t fileLength = static_cast<int64_t>(size);

    // The running program's own Package.
    char start[kMaxPath];
    std::memset(start, 'x', sizeof start);
    const int found = FindStartPanorama(start);
    FUZZ_CHECK(found == 0 || found == -1);
    FUZZ_CHECK(strnlen(start, kMaxPath) < static_cast<size_t>(kMaxPath));
    FUZZ_CHECK(found == 0 || start[0] == 0);
    FUZZ_CHECK(start[0] == 0 || std::strstr(start, ".360") != nullptr);
    FUZZ_CHECK(HasPackage() == (digits != 0));
    std::set<std::string> names = {
        "ui_mask.jpg", "ui.jpg", "ui_keyboard_mask.jpg", "ui_keyboard.jpg", "360.pan", "", start};

    // The directory as the authoring tool reads it: every entry inside the file, in order.
    PackageDirectory directory;
    std::string error;
    const DirectoryResult result = ReadPackageDirectory(path.c_str(), &directory, &error);
    if (result == DirectoryResult::Ok) {
        FUZZ_CHECK(directory.imageLength > 0 && directory.markerOffset >= 0);
        int64_t next = int64_t{directory.imageLength} + 4 + 264 * int64_t(directory.entries.size());
        for (const PackageDirectoryEntry& e : directory.entries) {
            FUZZ_CHECK(e.size >= 0 && e.offset == next && e.offset + e.size <= fileLength);
            FUZZ_CHECK(e.name.size() <= static_cast<size_t>(kMaxNameLength));
            next += e.size;
            if (names.size() < 64)
                names.insert(e.name);
        }
    } else if (result == DirectoryResult::Damaged) {
        FUZZ_CHECK(!error.empty());
    }
    for (const std::string& name : names)
        CheckEntry(name.c_str(), fileLength);

    // The copy of the program without its last entry: all or nothing, one entry shorter.
    const std::string copy = fuzz::ScratchDir() + "/copy.exe";
    std::remove(copy.c_str());
    if (CopyWithoutLastEntry(path.c_str(), copy.c_str()) == 0) {
        // The copy does not read the names, so a Package with a damaged slot may still copy.
        FUZZ_CHECK(result == DirectoryResult::Ok || result == DirectoryResult::Damaged);
        if (result == DirectoryResult::Ok) {
            FUZZ_CHECK(!directory.entries.empty());
            const PackageDirectoryEntry& last = directory.entries.back();
            FUZZ_CHECK(fuzz::FileLength(copy) == last.offset - 264);
        }
    }
    std::remove(copy.c_str());

    fuzz::SetRunningImageLength(0);
    SetModulePath("");
    return 0;
}
