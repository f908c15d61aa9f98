// Writing link files as linking mode and `zelvo-tool link` do: records added and removed with
// every other line kept byte for byte (comments, other areas, lines the reader skips, line
// ends), what the reader then reads, the checks on names and numbers, numbers in the C locale
// whatever the user's locale, and the arithmetic of linking mode (markers, thumbnails hit).
#include "nav/link_file_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "nav/area_links.h"
#include "nav/linking_mode.h"
#include "package/file_io.h"
#include "render/thumbnails.h"
#include "support/comma_locale.h"
#include "support/scratch_folder.h"
#include "support/thumbnail_grid.h"

namespace zelvo {
namespace {

// Names are cut to the fixed arrays of the record by snprintf, which also ends them with a zero.
// Angles stay doubles exactly as given; nothing here rounds or checks them, so a test can build
// records that must be refused.
AreaLink Record(const char* from, double linkYaw, double linkPitch, double linkFov, const char* to,
                double startYaw, double startPitch, double startFov) {
    AreaLink r;
    std::snprintf(r.from, sizeof r.from, "%s", from);
    std::snprintf(r.to, sizeof r.to, "%s", to);
    r.linkYaw = linkYaw;
    r.linkPitch = linkPitch;
    r.linkFov = linkFov;
    r.startYaw = startYaw;
    r.startPitch = startPitch;
    r.startFov = startFov;
    return r;
}

// The record and its text below are a pair: a change to one needs the same change to the other.
// Whole numbers are written without a decimal point, so 84 is "84", and the text has no line end
// because each case adds the one it expects.
const AreaLink kHallToGarden = Record("Hall", 35.5, -4, 40, "Garden", 180, 0, 84);
const std::string kHallLine = "\"Hall\" 35.5 -4 40 \"Garden\" 180 0 84";

struct AddCase {
    const char* what;
    std::string before;
    std::string after;
};

TEST(LinkFileEdit, AddKeepsEveryLineAndItsEnds) {
    const std::string longLine(3000, 'x');
    // The record takes the line ends of the text it joins: CRLF after CRLF lines, a plain newline
    // in an empty file. A last line without its end gets one first; otherwise "# tour" and the
    // record would run together into a single comment line.
    const AddCase cases[] = {
        {"an empty file", "", kHallLine + "\n"},
        {"a comment", "# tour\n", "# tour\n" + kHallLine + "\n"},
        {"a last line without its end", "# tour", "# tour\n" + kHallLine + "\n"},
        {"a file of CRLF lines", "# tour\r\n\"A\" 1 2 3 \"B\" 4 5 6\r\n",
         "# tour\r\n\"A\" 1 2 3 \"B\" 4 5 6\r\n" + kHallLine + "\r\n"},
        {"lines the reader skips", "\n\"\" 1 2 3 \"B\" 4 5 6\n" + longLine + "\nbad \"A\"\n",
         "\n\"\" 1 2 3 \"B\" 4 5 6\n" + longLine + "\nbad \"A\"\n" + kHallLine + "\n"},
    };
    for (const AddCase& c : cases)
        EXPECT_EQ(AddLinkRecordToText(c.before, kHallToGarden), c.after) << c.what;
}

// Both texts are whole files, so a lost or altered neighbouring line shows up as well as a record
// wrongly kept.
struct RemoveCase {
    const char* what;
    std::string before;
    std::string after;
    int removed;
};

TEST(LinkFileEdit, RemoveTakesOnlyTheRecordsOfTheAreas) {
    // The way back between the same two areas. It must survive, since a record matches by its
    // direction and not just by its pair of names.
    const std::string other = "\"Garden\" -20 -4 40 \"Hall\" -144.5 0 84";
    // A record goes together with its line end. In the third case "360_hall.360" counts as Hall
    // and "GARDEN" as Garden, so that line and the unended last one both go, giving 2, and only
    // "keep" is left. The line with 3000 trailing spaces names the right areas but stays, as it is
    // too long to be read as a record.
    const RemoveCase cases[] = {
        {"the one record", kHallLine + "\n", "", 1},
        {"between a comment and another area", "# tour\r\n" + kHallLine + "\r\n" + other + "\r\n",
         "# tour\r\n" + other + "\r\n", 1},
        {"by file name and any letter case",
         "\"360_hall.360\" 1 2 3 \"GARDEN\" 4 5 6\nkeep\n" + kHallLine, "keep\n", 2},
        {"a last line without its end", "# x\n" + kHallLine, "# x\n", 1},
        {"none of them", "# x\n" + other + "\n", "# x\n" + other + "\n", 0},
        {"not a line too long to be a record",
         "\"Hall\" 1 2 3 \"Garden\" 4 5 6" + std::string(3000, ' ') + "\n",
         "\"Hall\" 1 2 3 \"Garden\" 4 5 6" + std::string(3000, ' ') + "\n", 0},
    };
    for (const RemoveCase& c : cases) {
        // Starts at a count no removal can give, so that the case expecting 0 fails if the count
        // is never written.
        int removed = -1;
        const auto between = [](const AreaLink& r) { return SameAreas(r, "Hall", "Garden"); };
        EXPECT_EQ(RemoveLinkRecordsFromText(c.before, between, &removed), c.after) << c.what;
        EXPECT_EQ(removed, c.removed) << c.what;
    }
}

TEST(LinkFileEdit, WrittenRecordsReadBackAsTheReaderStoresThem) {
    const AreaLink records[] = {
        kHallToGarden,
        Record("Main hall (1)", -179.99, 89.5, 18.67, "360x180\xC2\xB0 Garden", 0.01, -90, 179.9),
        Record("A", 83.97443, -0.05004903, 100.38885, "B", -0.0, 0, 1e-3),
    };
    // The reader's values are compared after a trip through float, because 83.97443 read as a
    // float is no longer the double in the record. Comparing with the double itself would fail on
    // correct output.
    for (const AreaLink& r : records) {
        const std::string line = FormatLinkRecord(r);
        AreaLink read;
        ASSERT_TRUE(ParseLinkRecord(line.c_str(), &read)) << line;
        EXPECT_STREQ(read.from, r.from);
        EXPECT_STREQ(read.to, r.to);
        EXPECT_EQ(read.linkYaw, static_cast<double>(static_cast<float>(r.linkYaw))) << line;
        EXPECT_EQ(read.linkPitch, static_cast<double>(static_cast<float>(r.linkPitch))) << line;
        EXPECT_EQ(read.startFov, static_cast<double>(static_cast<float>(r.startFov))) << line;
    }
    EXPECT_EQ(FormatLinkRecord(kHallToGarden), kHallLine);
    // Fixed notation, no exponents, no "-0".
    EXPECT_EQ(LinkNumberText(1e-3), "0.001");
    EXPECT_EQ(LinkNumberText(-0.0), "0");
    // The float nearest to 83.97 is about 83.9700012; the text must give the short decimal, not
    // those extra digits.
    EXPECT_EQ(LinkNumberText(83.97), "83.97");
}

TEST(LinkFileEdit, NumbersAreWrittenInTheCLocale) {
    testing::CommaLocale comma;
    // Without a comma locale the checks below would pass whatever the code does, so the test
    // reports a skip instead.
    if (!comma.Active())
        GTEST_SKIP() << "no comma locale can be made here";
    EXPECT_EQ(LinkNumberText(35.5), "35.5");
    EXPECT_EQ(FormatLinkRecord(kHallToGarden), kHallLine);
}

TEST(LinkFileEdit, RecordsThatCannotBeWrittenSayWhy) {
    struct Case {
        AreaLink record;
        const char* reason;  // part of the problem; empty for a record that can be written
    };
    // Each refused record has a single bad field, so the reason found can come only from that
    // field. A field of view of 0 or of 180 is already outside the range. NaN needs its own case
    // because every ordered comparison with it is false, and a test for "too small or too large"
    // would let it through.
    const Case cases[] = {
        {kHallToGarden, ""},
        {Record("Ha\"ll", 0, 0, 40, "Garden", 0, 0, 84), "double quote"},
        {Record("", 0, 0, 40, "Garden", 0, 0, 84), "from name is empty"},
        {Record("Hall", 0, 0, 40, "", 0, 0, 84), "to name is empty"},
        {Record("Hall", 0, 0, 40, "Gar\nden", 0, 0, 84), "line break"},
        {Record("Hall", 361, 0, 40, "Garden", 0, 0, 84), "link yaw 361"},
        {Record("Hall", 0, -91, 40, "Garden", 0, 0, 84), "link pitch -91"},
        {Record("Hall", 0, 0, 0, "Garden", 0, 0, 84), "link field of view 0"},
        {Record("Hall", 0, 0, 40, "Garden", 0, 0, 180), "start field of view 180"},
        {Record("Hall", 0, 0, 40, "Garden", 0, 0, NAN), "start field of view nan"},
    };
    for (const Case& c : cases) {
        const std::string problem = LinkRecordProblem(c.record);
        // An empty reason is compared for equality, since a search for an empty string succeeds in
        // any problem text.
        if (c.reason[0] == 0)
            EXPECT_EQ(problem, "") << FormatLinkRecord(c.record);
        else
            EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    }
}

TEST(LinkFileEdit, FilesAreMadeEditedAndLeftWholeOnARefusal) {
    testing::ScratchFolder folder;
    const std::string path = folder.Path() + "/360.pan";
    std::string error;
    // The file does not exist yet in the new folder: adding the first record creates it.
    ASSERT_TRUE(AddLinkRecord(path, kHallToGarden, &error)) << error;
    std::string text;
    ASSERT_EQ(ReadWholeFile(path, &text), 0);
    EXPECT_EQ(text, kHallLine + "\n");

    // A pitch of 95 is refused before anything is written, so the text read back below is still
    // the single record.
    EXPECT_FALSE(AddLinkRecord(path, Record("Hall", 0, 95, 40, "Garden", 0, 0, 84), &error));
    EXPECT_NE(error.find("pitch 95"), std::string::npos) << error;
    ASSERT_EQ(ReadWholeFile(path, &text), 0);
    EXPECT_EQ(text, kHallLine + "\n");

    int removed = 0;
    // The areas in reverse order match nothing. That is a success with a count of 0, not an error.
    const auto between = [](const AreaLink& r) { return SameAreas(r, "Garden", "Hall"); };
    ASSERT_TRUE(RemoveLinkRecords(path, between, &removed, &error)) << error;
    EXPECT_EQ(removed, 0);
    const auto hall = [](const AreaLink& r) { return SameAreas(r, "Hall", "Garden"); };
    ASSERT_TRUE(RemoveLinkRecords(path, hall, &removed, &error)) << error;
    EXPECT_EQ(removed, 1);
    ASSERT_EQ(ReadWholeFile(path, &text), 0);
    // Removing the last record leaves an empty file in place; it is not deleted, and reading it
    // still succeeds.
    EXPECT_EQ(text, "");
}

TEST(LinkingMode, MarkersLandWhereTheAimPointIs) {
    CameraState camera;
    camera.yaw = 170;
    camera.pitch = 5;
    camera.fov = 80;
    // Height over width: 1024 / 1280 = 0.8, matching the window size passed below.
    const double aspect = 0.8;
    struct Case {
        int x, y;
    };
    // A round trip: pixel to aim point to link to pixel again, so the two functions must stay
    // exact inverses. The marker comes back as whole pixels, hence the tolerance of 1. The first
    // point is the middle of the window, the others lie off both axes.
    for (const Case c : {Case{640, 512}, Case{100, 900}, Case{1279, 0}, Case{960, 256}}) {
        const AimPoint aim = AimAt(camera, aspect, c.x, c.y, 1280, 1024);
        AreaLink link = kHallToGarden;
        link.linkYaw = NormalisedYaw(aim.yaw);  // across the wrap from 170 to -170
        link.linkPitch = aim.pitch;
        int x = -1, y = -1;
        ASSERT_TRUE(MarkerPosition(camera, aspect, link, 1280, 1024, &x, &y));
        EXPECT_NEAR(x, c.x, 1);
        EXPECT_NEAR(y, c.y, 1);
    }
    AreaLink behind = kHallToGarden;
    // Half a turn from the camera's yaw of 170, so the link lies behind the viewer and has no
    // place on the screen.
    behind.linkYaw = -10;
    int x = 0, y = 0;
    EXPECT_FALSE(MarkerPosition(camera, aspect, behind, 1280, 1024, &x, &y));
}

// A click on the chooser picks the thumbnail under it: six columns of 160 x 120 in 1024 x 768,
// one row down, cell 0 from pixel (26.5, 128.5), cell 7 from (190.5, 252.5), 4 pixels apart.
TEST(LinkingMode, AClickHitsTheThumbnailUnderIt) {
    Catalogue c = EightThumbnailsIn1024x768();
    c.grid.loadedCount = 8;
    struct Case {
        int x, y;
        int32_t cell;
    };
    // Cells repeat every 164 by 124 pixels, so cell 7, second column of the second row, starts at
    // 26.5 + 164 = 190.5 and 128.5 + 124 = 252.5. Cell 0 ends at x 186.5, which puts 188 in the
    // gap, and the sixth column ends at 1006.5, just short of 1010. The first two points of each
    // cell sit close to opposite corners.
    const Case cases[] = {
        {27, 129, 0},    {185, 247, 0}, {106, 188, 0},
        {191, 253, 7},   {349, 371, 7}, {188, 188, -1},  // between two columns
        {100, 60, -1},                                   // the empty row above the grid
        {1010, 188, -1},                                 // right of the last column
    };
    for (const Case& k : cases)
        EXPECT_EQ(ThumbnailAt(c, k.x, k.y, 1024, 768), k.cell) << k.x << ", " << k.y;
    // With 7 loaded, the valid cells are 0 to 6, so the point that hit cell 7 above now hits
    // nothing.
    c.grid.loadedCount = 7;  // a thumbnail not loaded yet is not there to click
    EXPECT_EQ(ThumbnailAt(c, 191, 253, 1024, 768), -1);
}

TEST(LinkingMode, YawsAreStoredWithinAHalfTurn) {
    // Whole turns are taken off or added: 190 - 360 = -170 and -359 + 360 = 1. 540 comes down to
    // 180 and stays there, not at -180, and 720 needs two turns to reach 0.
    const double cases[][2] = {{0, 0}, {190, -170}, {-190, 170}, {540, 180}, {-359, 1}, {720, 0}};
    for (const auto& c : cases)
        EXPECT_NEAR(NormalisedYaw(c[0]), c[1], 1e-9) << c[0];
}

}  // namespace
}  // namespace zelvo
