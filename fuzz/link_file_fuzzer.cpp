// Fuzz target: the link file. View360::ReadLinkFile on the bytes, once as a plain ".pan" file
// of a program without a Package and once as the "360.pan" entry of a program's own Package
// (where reading must stop at the entry's end, however the bytes run on), then the names under
// which each record's target is looked for.
//
// Input: the link file's bytes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/view360.h"
#include "fuzz_support.h"
#include "nav/area_links.h"
#include "package/package.h"

using namespace zelvo;

namespace {

constexpr char kLinkName[] = "360.pan";
// Bytes after the entry in the Package: the panorama that follows "360.pan" in an export. They
// hold a record of their own, which must never be read as part of the link file.
constexpr char kAfterEntry[] = "\n\"Beyond\" 1 2 3 \"Entry\" 4 5 6\n";

// What every record read must look like: names that fit, are not empty and hold no quote;
// finite numbers.
void CheckRecords(const View360& v) {
    for (const AreaLink& link : v.areaLinks.links) {
        const size_t from = strnlen(link.from, kMaxPath), to = strnlen(link.to, kMaxPath);
        FUZZ_CHECK(from > 0 && from < static_cast<size_t>(kMaxPath));
        FUZZ_CHECK(to > 0 && to < static_cast<size_t>(kMaxPath));
        FUZZ_CHECK(!std::strchr(link.from, '"') && !std::strchr(link.to, '"'));
        for (double x : {link.linkYaw, link.linkPitch, link.linkFov, link.startYaw, link.startPitch,
                         link.startFov})
            FUZZ_CHECK(std::isfinite(x));
        for (bool package : {false, true}) {
            TargetName names[kMaxTargetNames];
            const int n = TargetFileNames(link.to, package, names);
            FUZZ_CHECK(n >= 0 && n <= kMaxTargetNames);
            for (int i = 0; i < n; ++i)
                FUZZ_CHECK(strnlen(names[i].path, kMaxPath) < static_cast<size_t>(kMaxPath));
        }
    }
}

// Records can only come from lines, and a line of a record holds at least its eight values.
size_t MostRecords(const uint8_t* data, size_t size) {
    return static_cast<size_t>(std::count(data, data + size, '\n')) + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A plain file.
    fuzz::SetRunningImageLength(0);
    const std::string plain = fuzz::WriteScratchFile("links.pan", data, size);
    {
        View360 v(nullptr);
        const int result = v.ReadLinkFile(plain.c_str());
        FUZZ_CHECK(result == (v.areaLinks.links.empty() ? -1 : 0));
        FUZZ_CHECK(v.areaLinks.links.size() <= MostRecords(data, size));
        CheckRecords(v);
    }

    // The same bytes as the "360.pan" entry of the running program's Package, with more bytes
    // after the entry.
    std::vector<uint8_t> program = fuzz::ProgramImage(64);
    const uint32_t imageLength = static_cast<uint32_t>(program.size());
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            program.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(2);
    put32(static_cast<uint32_t>(size));
    put32(sizeof kAfterEntry - 1);
    uint8_t slot[kNameSlotSize];
    EncodeNameSlot(kLinkName, slot);
    program.insert(program.end(), slot, slot + kNameSlotSize);
    EncodeNameSlot("after.bin", slot);
    program.insert(program.end(), slot, slot + kNameSlotSize);
    program.insert(program.end(), data, data + size);
    program.insert(program.end(), kAfterEntry, kAfterEntry + sizeof kAfterEntry - 1);
    const std::string viewer = fuzz::WriteScratchFile("viewer", program.data(), program.size());
    SetModulePath(viewer.c_str());
    fuzz::SetRunningImageLength(imageLength);
    {
        View360 v(nullptr);
        const int result = v.ReadLinkFile(kLinkName);
        FUZZ_CHECK(result == (v.areaLinks.links.empty() ? -1 : 0));
        FUZZ_CHECK(v.areaLinks.links.size() <= MostRecords(data, size));
        for (const AreaLink& link : v.areaLinks.links)
            FUZZ_CHECK(std::strcmp(link.to, "Entry") != 0 ||
                       std::strcmp(link.from, "Beyond") != 0 ||
                       memmem(data, size, "Beyond", 6) != nullptr);
        CheckRecords(v);
        // With a Package, a name that is no entry is not looked for on disk.
        const size_t before = v.areaLinks.links.size();
        FUZZ_CHECK(v.ReadLinkFile(plain.c_str()) == -1);
        FUZZ_CHECK(v.areaLinks.links.size() == before);
    }
    fuzz::SetRunningImageLength(0);
    SetModulePath("");
    return 0;
}
