// The Package container on disk: the substitution's values and streams, name slots, the
// marker, the layout WritePackagedExecutable writes, its refusals, and CopyWithoutLastEntry.
#include <sys/stat.h>
#include <unistd.h>

#include "support/package_files.h"

namespace zelvo {
namespace {

using testing::Counting;
using testing::Int32At;
using testing::OwnPackage;
using testing::ProgramImage;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::Text;
using testing::WriteBytes;

// Fixed pairs pin the substitution itself. A different table with a matching inverse would still
// pass the round trip below, but could no longer read files written before.
TEST(EntrySubstitution, CheckValuesAndTrailerMagic) {
    const struct {
        uint8_t in, out;
    } table[] = {{0x00, 0x5C}, {0x01, 0x54}, {0x02, 0x1C}, {0x80, 0x5E}, {0xFF, 0xA3},
                 {0xD8, 0x6A}, {0x33, 0x90}, {0x36, 0x99}, {0x30, 0xD8}, {0xB0, 0xDA}};
    for (const auto& row : table) {
        EXPECT_EQ(EntrySubstitution(row.in), row.out) << int{row.in};
        EXPECT_EQ(InverseSubstitution(row.out), row.in) << int{row.out};
    }
}

TEST(EntrySubstitution, StreamsRoundTripEveryByteValue) {
    ScratchFolder dir;
    const std::string path = dir / "bytes";
    std::vector<uint8_t> original = Counting(256 * 3 + 5);
    std::vector<uint8_t> buffer = original;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // 773 bytes in elements of 4 make 193 whole elements, so 772 bytes are stored and the last
    // byte never reaches the file.
    ASSERT_EQ(WriteScrambled(buffer.data(), 4, buffer.size() / 4, f), buffer.size() / 4);
    std::fclose(f);
    EXPECT_NE(buffer, original);  // the caller's bytes are changed in place
    // Every stored byte is s(b).
    const std::vector<uint8_t> stored = ReadBytes(path);
    ASSERT_EQ(stored.size(), buffer.size() / 4 * 4);
    // The comparison uses the untouched original, because the buffer was scrambled in place by the
    // write.
    for (size_t i = 0; i < stored.size(); ++i)
        ASSERT_EQ(stored[i], EntrySubstitution(original[i]));

    // The room for 8 more bytes makes the read ask for 195 elements where the file holds 193, so
    // the returned count must stop short as fread's does.
    std::vector<uint8_t> back(stored.size() + 8, 0);
    f = std::fopen(path.c_str(), "rb");
    // fread's count: whole elements only (the tail of 4 bytes past the data is not there).
    EXPECT_EQ(ReadUnscrambled(back.data(), 4, back.size() / 4, f), stored.size() / 4);
    std::fclose(f);
    back.resize(stored.size());
    EXPECT_EQ(back, std::vector<uint8_t>(original.begin(), original.begin() + stored.size()));
}

// A slot has 260 bytes, one of them for the NUL, so 259 bytes is the longest name that fits.
TEST(NameSlot, LongestNameFillsTheSlotAndLongerIsRefused) {
    const std::string longest(kMaxNameLength, 'n');
    uint8_t slot[kNameSlotSize];
    ASSERT_TRUE(EncodeNameSlot(longest.c_str(), slot));
    EXPECT_EQ(slot[0], 'n' ^ NameSlotMask);
    EXPECT_EQ(slot[kNameSlotSize - 1], NameSlotMask);  // the NUL, masked
    char name[kNameSlotSize];
    ASSERT_TRUE(DecodeNameSlot(slot, name));
    EXPECT_EQ(std::string(name), longest);

    const std::string tooLong(kMaxNameLength + 1, 'n');
    EXPECT_FALSE(EncodeNameSlot(tooLong.c_str(), slot));

    // A slot without a NUL is damaged: no name is read from it.
    std::memset(slot, 'x' ^ NameSlotMask, sizeof slot);
    EXPECT_FALSE(DecodeNameSlot(slot, name));
    // The buffer still held the 259 letters decoded above, so an empty string shows that a failed
    // decode clears it.
    EXPECT_STREQ(name, "");
}

TEST(NameSlot, ShortNameTailIsMaskBytes) {
    uint8_t slot[kNameSlotSize];
    ASSERT_TRUE(EncodeNameSlot("ui.jpg", slot));
    // The name takes bytes 0 to 5. The rest must be NULs under the mask, and as the slot was not
    // initialized, the encoder has to write all 260 bytes for this to hold.
    for (int i = 6; i < kNameSlotSize; ++i)
        ASSERT_EQ(slot[i], NameSlotMask) << i;
}

TEST(Marker, FoundWithItsDigitsAcrossStreamChunks) {
    ScratchFolder dir;
    // The marker straddles the 64 KiB chunk edge of the stream search.
    std::vector<uint8_t> bytes = ProgramImage(200000, 65536 - 5);
    bytes[65536 - 5 + 8] = '0';
    // The marker starts at 65531 and its eight letters end at 65538, so the chunk edge at 65536
    // falls after the fifth letter and the digits lie wholly in the second chunk. The search has
    // to carry both letters and digits over the edge.
    std::memcpy(bytes.data() + 65536 - 5 + 8, "00524288", 8);
    WriteBytes(dir / "image", bytes);
    std::FILE* f = std::fopen((dir / "image").c_str(), "rb");
    uint32_t digits = 0;
    EXPECT_EQ(FindMarkerInStream(f, &digits), 65536 - 5);
    EXPECT_EQ(digits, 524288u);
    std::fclose(f);
    // Letters without any digit after them are not the marker.
    char text[kMarkerTextLength];
    MarkerText(text);
    std::vector<uint8_t> bare(text, text + kMarkerTextLength);
    bare.push_back('x');
    // The letters alone can occur elsewhere in an image, so a match needs digits behind them; here
    // an 'x' stands in their place.
    EXPECT_EQ(FindMarker(bare.data(), bare.size(), &digits), -1);
}

// Entry names and contents used by the writer tests: the export's order.
std::vector<testing::EntryFile> ExportEntries() {
    // The first four names end in ".jpg", one of them in capitals, and the layout test relies on
    // that when it expects just those four to be scrambled. Reordering the list means changing
    // that test as well.
    return {{"ui_mask.jpg", Counting(300)},
            {"ui.jpg", Counting(9000, 3)},
            {"ui_keyboard_mask.jpg", Text("m")},
            {"UI_KEYBOARD.JPG", Counting(17)},
            {"360.pan", Text("\"a\" 1 2 3 \"b\" 4 5 6\n")},
            {"Hall.360", Counting(20000, 9)}};
}

// With an image of 5000 bytes and six entries, the count is at 5000, the sizes at 5004, the name
// slots at 5028 and the data at 6588.
TEST(WritePackagedExecutable, LaysOutTheImageDirectoryAndEntries) {
    ScratchFolder dir;
    const size_t imageLength = 5000;
    const auto entries = ExportEntries();
    const std::string viewer = testing::WriteViewer(dir, "viewer", imageLength, entries);
    const std::vector<uint8_t> file = ReadBytes(viewer);
    const std::vector<uint8_t> image = ProgramImage(imageLength);

    // Without a Package of our own, the whole source is the image; its digits become L.
    ASSERT_GE(file.size(), imageLength + 4);
    // The digits start at 108, after the marker's eight letters at 100, and end with a NUL at 116.
    // The next two checks cover the bytes before 108 and from 117 on, so together they show that
    // nothing else in the image changed.
    EXPECT_EQ(std::memcmp(file.data() + 108, "00005000", 9), 0);
    EXPECT_EQ(std::memcmp(file.data(), image.data(), 108), 0);
    EXPECT_EQ(std::memcmp(file.data() + 117, image.data() + 117, imageLength - 117), 0);

    const int32_t count = static_cast<int32_t>(entries.size());
    EXPECT_EQ(Int32At(file, imageLength), count);
    // This running offset starts at the first data byte and grows by each entry's size; after the
    // loop it must equal the file length.
    size_t at = imageLength + 4 + 264 * entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(Int32At(file, imageLength + 4 + 4 * i),
                  static_cast<int32_t>(entries[i].bytes.size()));
        char name[kNameSlotSize];
        ASSERT_TRUE(
            DecodeNameSlot(file.data() + imageLength + 4 + 4 * entries.size() + 260 * i, name));
        EXPECT_EQ(std::string(name), entries[i].name);  // directories stripped
        // ".jpg" in any case goes through the substitution; the rest byte for byte.
        const bool scrambled = i < 4;
        for (size_t k = 0; k < entries[i].bytes.size(); ++k) {
            const uint8_t b = entries[i].bytes[k];
            ASSERT_EQ(file[at + k], scrambled ? EntrySubstitution(b) : b) << entries[i].name << k;
        }
        at += entries[i].bytes.size();
    }
    EXPECT_EQ(at, file.size());  // nothing follows the last entry

    struct stat info;
    ASSERT_EQ(stat(viewer.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the written viewer must be
    // executable, with write access for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST(WritePackagedExecutable, OwnDigitsGiveTheImageLength) {
    ScratchFolder dir;
    // A running viewer of 524 288 bytes copies exactly its image, whatever follows it.
    std::vector<uint8_t> source = ProgramImage(524288 + 999);
    WriteBytes(dir / "self", source);
    // This marks the file as a viewer whose image ends at 524288, which is where the copy has to
    // stop.
    OwnPackage own(dir / "self", 524288);
    const std::string entry = dir / "360.pan";
    WriteBytes(entry, Text("x"));
    const char* names[] = {entry.c_str()};
    const int32_t sizes[] = {1};
    ASSERT_EQ(WritePackagedExecutable(names, sizes, 1, (dir / "self").c_str(),
                                      (dir / "out").c_str(), true),
              0);
    const std::vector<uint8_t> out = ReadBytes(dir / "out");
    // Image, count, one size, one name slot and one data byte follow each other without padding,
    // 524557 bytes in all.
    ASSERT_EQ(out.size(), 524288u + 4 + 4 + 260 + 1);
    EXPECT_EQ(std::memcmp(out.data() + 108, "00524288", 9), 0);  // digits, then a NUL
    EXPECT_EQ(Int32At(out, 524288), 1);
}

TEST(WritePackagedExecutable, NoEntriesEndsFourBytesAfterTheImage) {
    ScratchFolder dir;
    WriteBytes(dir / "image", ProgramImage(3000));
    // Null arrays are valid when the count is 0. The count is still written, so a reader finds an
    // empty directory and not a missing one.
    ASSERT_EQ(WritePackagedExecutable(nullptr, nullptr, 0, (dir / "image").c_str(),
                                      (dir / "out").c_str(), true),
              0);
    const std::vector<uint8_t> out = ReadBytes(dir / "out");
    ASSERT_EQ(out.size(), 3004u);
    EXPECT_EQ(Int32At(out, 3000), 0);
}

TEST(WritePackagedExecutable, RefusesWhatWouldOverrunSlotsOrDigits) {
    ScratchFolder dir;
    WriteBytes(dir / "image", ProgramImage(3000));
    const std::string entry = dir / "a.jpg";
    WriteBytes(entry, Counting(10));
    // 257 letters and ".jpg" would be too many; 256 letters and the 4 of the suffix give 260
    // bytes, one more than a slot can hold. The directory part does not count here, as it is
    // stripped.
    const std::string longName = dir / std::string(kMaxNameLength + 1 - 4, 'n') + ".jpg";
    // This name has exactly 259 bytes and would fit by itself. With stripping off the directory
    // counts too, and the path becomes too long.
    const std::string longest = std::string(kMaxNameLength - 4, 'n') + ".jpg";
    const struct {
        const char* what;
        std::string name;
        int32_t size;
        bool strip;
    } cases[] = {
        {"a name of 260 bytes", longName, 10, true},
        {"an unstripped path over 259 bytes", dir / longest, 10, false},
        {"a negative size", entry, -1, true},
        {"a size that passes 2 GiB", entry, INT32_MAX, true},
    };
    for (const auto& c : cases) {
        const std::string target = dir / "refused";
        const char* names[] = {c.name.c_str()};
        const int32_t sizes[] = {c.size};
        EXPECT_EQ(WritePackagedExecutable(names, sizes, 1, (dir / "image").c_str(), target.c_str(),
                                          c.strip),
                  -1)
            << c.what;
        // The target must not even be created, so these checks have to come before it is opened
        // for writing.
        EXPECT_FALSE(FileExists(target.c_str())) << c.what << ": nothing is written";
    }

    // An image over 99 999 999 bytes cannot have its length in eight digits (sparse file).
    const std::string huge = dir / "huge";
    std::FILE* f = std::fopen(huge.c_str(), "wb");
    std::fclose(f);
    // Eight digits reach 99 999 999, and this is one byte more. Extending the empty file with
    // truncate gives it that length without writing the data.
    ASSERT_EQ(truncate(huge.c_str(), 100000000), 0);
    EXPECT_EQ(
        WritePackagedExecutable(nullptr, nullptr, 0, huge.c_str(), (dir / "big").c_str(), true),
        -1);
    EXPECT_FALSE(FileExists((dir / "big").c_str()));
}

// Unlike the refusals above, these cases check just the return code and set no rule for what is
// left at the target.
TEST(WritePackagedExecutable, FailuresAreReported) {
    ScratchFolder dir;
    WriteBytes(dir / "image", ProgramImage(3000));
    WriteBytes(dir / "plain", Counting(3000));  // no marker
    const std::string entry = dir / "a.jpg";
    WriteBytes(entry, Counting(10));
    const std::string missing = dir / "missing.jpg";
    const char* one[] = {entry.c_str()};
    const char* gone[] = {missing.c_str()};
    const int32_t ten[] = {10};
    // The entry file holds 10 bytes, so a stated size of 11 makes the read come up one byte short.
    // That must fail, since the directory would otherwise promise a byte that is not there.
    const int32_t eleven[] = {11};
    const struct {
        const char* what;
        std::string source;
        const char* const* names;
        const int32_t* sizes;
    } cases[] = {
        {"a source without the marker", dir / "plain", one, ten},
        {"an entry that cannot be opened", dir / "image", gone, ten},
        {"an entry shorter than its size", dir / "image", one, eleven},
        {"a source that does not exist", dir / "nothing", one, ten},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WritePackagedExecutable(c.names, c.sizes, 1, c.source.c_str(),
                                          (dir / "out").c_str(), true),
                  -1)
            << c.what;
    }
}

TEST(CopyWithoutLastEntry, DropsTheLastEntryAndKeepsTheImage) {
    ScratchFolder dir;
    const auto entries = ExportEntries();
    const std::string viewer = testing::WriteViewer(dir, "viewer", 5000, entries);
    // Removing an entry shrinks the directory by 264 bytes, so everything behind the sizes moves:
    // the slots from 5028 to 5024 and the data from 6588 to 6324.
    ASSERT_EQ(CopyWithoutLastEntry(viewer.c_str(), (dir / "copy").c_str()), 0);
    const std::vector<uint8_t> source = ReadBytes(viewer);
    const std::vector<uint8_t> copy = ReadBytes(dir / "copy");

    EXPECT_EQ(std::memcmp(copy.data(), source.data(), 5000), 0);  // image and digits alike
    EXPECT_EQ(Int32At(copy, 5000), 5);
    size_t data = 0;
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Int32At(copy, 5004 + 4 * i), Int32At(source, 5004 + 4 * i));
        data += entries[i].bytes.size();
    }
    // Slots of the first five, masked as they were; then the first five entries' bytes.
    EXPECT_EQ(std::memcmp(copy.data() + 5004 + 20, source.data() + 5004 + 24, 5 * 260), 0);
    // The first five entries hold 300 + 9000 + 1 + 17 + 20 = 9338 bytes, which puts the end of the
    // copy at 15662. The check comes before the last comparison so that it cannot read past the
    // copy.
    ASSERT_EQ(copy.size(), 5004 + 5 * 264 + data);
    // The data is compared as stored, so scrambled entries must be copied as they are; running
    // them through the substitution again would spoil them.
    EXPECT_EQ(std::memcmp(copy.data() + 5004 + 5 * 264, source.data() + 5004 + 6 * 264, data), 0);
}

TEST(CopyWithoutLastEntry, RefusesDamagedSources) {
    ScratchFolder dir;
    const std::string viewer = testing::WriteViewer(dir, "viewer", 5000, ExportEntries());
    const std::vector<uint8_t> good = ReadBytes(viewer);
    auto with = [&](size_t at, int32_t value) {
        std::vector<uint8_t> b = good;
        testing::PutInt32(&b, at, value);
        return b;
    };
    std::vector<uint8_t> noDigits = good;
    // Offset 108 is the first digit. The marker's letters before it stay whole, so this case fails
    // on the digits alone.
    noDigits[108] = 'x';
    // The size at 5004 + 20 is the sixth one, and the cut takes the last byte of the sixth entry.
    // Both concern the entry that would be dropped anyway, yet the source is refused, so the whole
    // directory is checked before copying.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"no Package (digits 00000000)", ProgramImage(5000)},
        {"no marker", Counting(6000)},
        {"a marker without digits", noDigits},
        {"no entry", with(5000, 0)},
        {"a negative count", with(5000, -3)},
        {"a count past the end", with(5000, 100000)},
        {"a negative size", with(5004, -1)},
        {"sizes past the end", with(5004 + 20, 1 << 30)},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
    };
    for (const auto& c : cases) {
        const std::string source = dir / "damaged";
        WriteBytes(source, c.bytes);
        const std::string target = dir / "copy";
        // All cases share one target path, so a leftover is removed first; otherwise a file from
        // an earlier round could be taken for this one's output.
        std::remove(target.c_str());
        // Failure is 1 here, while WritePackagedExecutable reports it as -1, so callers cannot
        // test both for a negative result.
        EXPECT_EQ(CopyWithoutLastEntry(source.c_str(), target.c_str()), 1) << c.what;
        EXPECT_FALSE(FileExists(target.c_str())) << c.what;
    }
}

}  // namespace
}  // namespace zelvo
