// Package access on real files: the start panorama, entry lookups read back entry by entry, the
// damaged directories that find nothing, the panorama trailer of any file, and the marker of
// the built viewer.
#include "render/panorama_file.h"
#include "support/package_files.h"

namespace zelvo {
namespace {

using testing::Counting;
using testing::Int32At;
using testing::OwnPackage;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::Text;
using testing::WriteBytes;

// Every viewer built here has an image of this length, so the entry count stands at offset 4096
// and the sizes start at 4100.
constexpr size_t kImage = 4096;

// A null name leaves the ".360" entry out, so "360.pan" becomes the last of five entries. The
// order matters: the tests work out offsets by adding up the sizes in this order.
std::vector<testing::EntryFile> Entries(const char* panoramaName = "Hall.360") {
    std::vector<testing::EntryFile> e = {
        {"ui_mask.jpg", Counting(300)},
        {"ui.jpg", Counting(1000, 1)},
        {"ui_keyboard_mask.jpg", Counting(50, 2)},
        {"ui_keyboard.jpg", Counting(70, 3)},
        {"360.pan", Text("\"Hall\" 35.5 -4 40 \"Garden\" 180 0 84\n")},
    };
    if (panoramaName)
        e.push_back({panoramaName, Counting(5000, 4)});
    return e;
}

TEST(FindStartPanorama, FirstNameHoldingDotThreeSixty) {
    ScratchFolder dir;
    const std::string viewer = testing::WriteViewer(dir, "viewer", kImage, Entries());
    // While this object lives, the lookups read the viewer file as the program's own Package. Its
    // length argument must match the image length the viewer was written with.
    OwnPackage own(viewer, kImage);
    // The buffer starts with junk so that the name check passes only if the call really writes it.
    char name[kMaxPath] = "junk";
    EXPECT_EQ(FindStartPanorama(name), 0);
    EXPECT_STREQ(name, "Hall.360");  // "360.pan" has no dot before 360
}

// The two outcomes differ in the return code: a Package without a panorama gives 0, no Package at
// all gives -1. The name is emptied in both, so a caller that needs a panorama has to look at the
// name as well as the code.
TEST(FindStartPanorama, NoPanoramaEntryOrNoPackage) {
    ScratchFolder dir;
    const std::string viewer = testing::WriteViewer(dir, "viewer", kImage, Entries(nullptr));
    char name[kMaxPath] = "junk";
    {
        OwnPackage own(viewer, kImage);
        EXPECT_EQ(FindStartPanorama(name), 0);
        EXPECT_STREQ(name, "");
    }
    // The block above has ended and taken its OwnPackage along, so the lookups see the test
    // program again. The junk is put back because the earlier call left the name empty, which
    // would hide a call that writes nothing.
    std::strcpy(name, "junk");
    EXPECT_EQ(FindStartPanorama(name), -1);  // this test program carries no Package
    EXPECT_STREQ(name, "");
    long end = 0;
    EXPECT_EQ(OpenPackageEntry("ui.jpg", &end), nullptr);
}

TEST(OpenPackageEntry, EveryEntryReadsBackByteForByte) {
    ScratchFolder dir;
    const auto entries = Entries();
    const std::string viewer = testing::WriteViewer(dir, "viewer", kImage, entries);
    OwnPackage own(viewer, kImage);
    // Each entry costs 264 directory bytes, 4 for its size and 260 for its name slot. With six
    // entries the data starts at 4096 + 4 + 1584 = 5684, and the first entry of 300 bytes ends at
    // 5984.
    long expected = static_cast<long>(kImage + 4 + 264 * entries.size());
    for (const auto& e : entries) {
        long end = 0;
        std::FILE* f = OpenPackageEntry(e.name.c_str(), &end);
        ASSERT_NE(f, nullptr) << e.name;
        EXPECT_EQ(std::ftell(f), expected) << e.name;
        EXPECT_EQ(end, expected + static_cast<long>(e.bytes.size())) << e.name;
        // The length is taken from the stream's position before anything is read, since reading
        // moves it. The end offset is needed because the stream itself runs on into the entries
        // that follow.
        std::vector<uint8_t> back(static_cast<size_t>(end - std::ftell(f)));
        // JPEG entries come back through the inverse substitution, the others as they are.
        const size_t n = IsJpegEntryName(e.name.c_str())
                             ? ReadUnscrambled(back.data(), 1, back.size(), f)
                             : std::fread(back.data(), 1, back.size(), f);
        EXPECT_EQ(n, back.size());
        EXPECT_EQ(back, e.bytes) << e.name;
        std::fclose(f);
        // Entries lie back to back, so the end of one must be the start of the next; a gap or
        // overlap shows up in the next round.
        expected = end;
    }
}

TEST(OpenPackageEntry, NamesCompareExactly) {
    ScratchFolder dir;
    const std::string viewer = testing::WriteViewer(dir, "viewer", kImage, Entries());
    OwnPackage own(viewer, kImage);
    long end = 0;
    // These differ from "ui.jpg" by case, by a missing last letter and by a trailing space; then
    // come an unknown name and the empty one. None may match by prefix or by folding case.
    for (const char* absent : {"UI.jpg", "ui.jp", "ui.jpg ", "missing.360", ""})
        EXPECT_EQ(OpenPackageEntry(absent, &end), nullptr) << absent;
}

TEST(OpenPackageEntry, DamagedDirectoriesFindNothing) {
    ScratchFolder dir;
    const auto entries = Entries();
    const std::string viewer = testing::WriteViewer(dir, "viewer", kImage, entries);
    const std::vector<uint8_t> good = ReadBytes(viewer);
    // With six entries the sizes start at 4100 and the name slots at 4100 + 24 = 4124.
    const size_t sizes = kImage + 4, slots = sizes + 4 * entries.size();
    // Each call patches one integer in a fresh copy, so a case carries a single fault and the good
    // bytes stay as they are for the next.
    auto with = [&](size_t at, int32_t value) {
        std::vector<uint8_t> b = good;
        testing::PutInt32(&b, at, value);
        return b;
    };
    std::vector<uint8_t> noNul = good;  // the first slot without its NUL
    // A slot is stored XORed with the mask, so filling it with a masked letter decodes to 260
    // letters and no terminator.
    for (size_t i = 0; i < kNameSlotSize; ++i)
        noNul[slots + i] = 'u' ^ NameSlotMask;
    // The large values also test the arithmetic: 300 + INT32_MAX does not fit in 32 signed bits,
    // so the sizes need a wider sum. The cut in the data takes one byte from the last entry, yet
    // lookups of earlier, complete entries must fail too: the directory counts as a whole or not
    // at all.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a negative count", with(kImage, -1)},
        {"a count whose slots pass the end", with(kImage, 1 << 24)},
        {"a negative size", with(sizes, -10)},
        {"sizes that pass the end", with(sizes + 4, INT32_MAX)},
        {"a slot without a NUL", noNul},
        {"cut inside the data", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"cut inside the count", std::vector<uint8_t>(good.begin(), good.begin() + kImage + 2)},
    };
    for (const auto& c : cases) {
        const std::string path = dir / "damaged";
        WriteBytes(path, c.bytes);
        OwnPackage own(path, kImage);
        long end = 0;
        EXPECT_EQ(OpenPackageEntry("360.pan", &end), nullptr) << c.what;
        EXPECT_EQ(OpenPackageEntry("ui_mask.jpg", &end), nullptr) << c.what;
        // The buffer is left unset, so the call itself must write the empty name even when the
        // directory is damaged.
        char name[kMaxPath];
        FindStartPanorama(name);
        EXPECT_STREQ(name, "") << c.what;
        PackageDirectory directory;
        std::string error;
        EXPECT_EQ(ReadPackageDirectory(path.c_str(), &directory, &error), DirectoryResult::Damaged)
            << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// A small ".360" file: six tiny "faces", a thumbnail and the trailer, all scrambled.
std::vector<uint8_t> TinyPanorama() {
    std::vector<std::vector<uint8_t>> faces;
    // The faces are 10 to 15 bytes long, 75 in all; with the thumbnail of 33 bytes that makes 108
    // bytes of content.
    for (int f = 0; f < 6; ++f)
        faces.push_back(Counting(10 + f, static_cast<uint8_t>(f)));
    std::vector<uint8_t> file;
    std::string error;
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one.
    EXPECT_TRUE(BuildCubePanoramaFile(faces, Counting(33), &file, &error)) << error;
    return file;
}

TEST(FindPanoramaInFile, PanoramaFilesViewersAndOtherFiles) {
    ScratchFolder dir;
    WriteBytes(dir / "a.360", TinyPanorama());
    EXPECT_EQ(FindPanoramaInFile((dir / "a.360").c_str()), 0);

    // A viewer whose last entry is a ".360" file: the offset of that entry's first byte.
    auto entries = Entries(nullptr);
    entries.push_back({"a.360", TinyPanorama()});
    const std::string viewer = testing::WriteViewer(dir, "viewer", kImage, entries);
    PackageDirectory directory;
    ASSERT_EQ(ReadPackageDirectory(viewer.c_str(), &directory), DirectoryResult::Ok);
    ASSERT_EQ(directory.entries.size(), 6u);
    // The entry starts after the directory and five entries: 5684 + 300 + 1000 + 50 + 70 + 36 =
    // 7140. The trailer is still found because the last entry ends where the file ends.
    EXPECT_EQ(FindPanoramaInFile(viewer.c_str()), directory.entries.back().offset);
    EXPECT_EQ(directory.imageLength, kImage);
    EXPECT_EQ(directory.markerOffset, 100);

    const std::vector<uint8_t> panorama = TinyPanorama();
    std::vector<uint8_t> beforeStart = panorama;  // dataLength one more than the file holds
    {
        // The trailer is the last 12 bytes and is stored scrambled, so it must be unscrambled
        // before a number in it can be changed, then scrambled again. The length at byte 8 grows
        // by one, which would put the start of the data at offset -1.
        std::vector<uint8_t> trailer(beforeStart.end() - 12, beforeStart.end());
        UnscrambleBytes(trailer.data(), 12);
        testing::PutInt32(&trailer, 8, Int32At(trailer, 8) + 1);
        ScrambleBytes(trailer.data(), 12);
        std::copy(trailer.begin(), trailer.end(), beforeStart.end() - 12);
    }
    std::vector<uint8_t> plainMagic = panorama;  // the magic left unscrambled
    // The magic takes the first four bytes of the trailer. A reader that unscrambles the trailer
    // first turns this plain copy into something else, so it must not match.
    std::memcpy(plainMagic.data() + plainMagic.size() - 12, kTrailerMagic, 4);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } others[] = {
        {"fewer than 12 bytes", Counting(11)},
        {"empty", {}},
        {"a plain JPEG",
         {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0xFF, 0xD9}},
        {"a link file", Text("\"Hall\" 35.5 -4 40 \"Garden\" 180 0 84\n")},
        {"a trailer whose data begins before the file", beforeStart},
        {"a magic that is not scrambled", plainMagic},
    };
    for (const auto& c : others) {
        WriteBytes(dir / "other", c.bytes);
        EXPECT_EQ(FindPanoramaInFile((dir / "other").c_str()), -1) << c.what;
    }
    EXPECT_EQ(FindPanoramaInFile((dir / "does-not-exist").c_str()), -1);
}

// The viewer as built: the marker stands in it exactly once (the search pattern is made at run
// time), and a viewer written from it carries the marker digits of its image length.
TEST(BuiltViewer, HoldsTheMarkerExactlyOnceAndPackagesItself) {
    const std::string zelvo = std::string(ZELVO_BIN_DIR) + "/zelvo";
    const std::vector<uint8_t> program = ReadBytes(zelvo);
    ASSERT_FALSE(program.empty()) << zelvo;
    char text[kMarkerTextLength];
    MarkerText(text);
    int found = 0;
    size_t at = 0;
    // The loop does not stop at the first hit, because a second copy of the marker would make it
    // unclear which digits to patch.
    for (size_t i = 0; i + kMarkerTextLength <= program.size(); ++i) {
        if (std::memcmp(program.data() + i, text, kMarkerTextLength) == 0) {
            ++found;
            at = i;
        }
    }
    ASSERT_EQ(found, 1);
    // Nine bytes are compared: the eight zeros of a viewer that carries no Package yet, and the
    // NUL after them.
    EXPECT_EQ(std::memcmp(program.data() + at + kMarkerTextLength, "00000000", 9), 0);

    ScratchFolder dir;
    WriteBytes(dir / "360.pan", {});
    const std::string pan = dir / "360.pan";
    const char* names[] = {pan.c_str()};
    const int32_t sizes[] = {0};
    const std::string viewer = dir / "viewer";
    ASSERT_EQ(WritePackagedExecutable(names, sizes, 1, zelvo.c_str(), viewer.c_str(), true), 0);
    PackageDirectory directory;
    ASSERT_EQ(ReadPackageDirectory(viewer.c_str(), &directory), DirectoryResult::Ok);
    EXPECT_EQ(directory.imageLength, program.size());
    EXPECT_EQ(directory.markerOffset, static_cast<int64_t>(at));
    ASSERT_EQ(directory.entries.size(), 1u);
    EXPECT_EQ(directory.entries[0].name, "360.pan");
    // The screen saver's copy of it keeps the image byte for byte.
    ASSERT_EQ(CopyWithoutLastEntry(viewer.c_str(), (dir / "copy").c_str()), 0);
    const std::vector<uint8_t> copy = ReadBytes(dir / "copy");
    // Dropping the single entry leaves the image and a count of zero, hence the 4 extra bytes.
    ASSERT_EQ(copy.size(), program.size() + 4);
    // The copy is compared with the viewer and not with the program, since packaging has replaced
    // the zero digits in the image by its length.
    EXPECT_EQ(std::memcmp(copy.data(), ReadBytes(viewer).data(), program.size()), 0);
}

}  // namespace
}  // namespace zelvo
