// Area links and scene switching on real files: link records read from ".pan" files (numbers in
// the C locale, over-long lines and names refused), the names a target is looked for under,
// the nearest reachable link (ties, the yaw wrap, missing targets, viewers without a panorama,
// both spellings of the degree sign), the next panorama of a folder, and EnterPanorama with
// panorama files, link files and missing files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/view360.h"
#include "nav/area_links.h"
#include "package/file_io.h"
#include "support/comma_locale.h"
#include "support/fake_viewer.h"
#include "support/install_sandbox.h"
#include "support/scratch_folder.h"

namespace zelvo {
namespace {

// Writes bytes to a file of the current folder or below it.
void WriteFile(const std::string& path, const std::string& bytes) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}

const std::string kDegreeUtf8 = "\xC2\xB0";
const std::string kDegreeByte = "\xB0";

// A record line.
std::string Line(const std::string& from, double yaw, double pitch, double fov,
                 const std::string& to, double startYaw = 0, double startPitch = 0,
                 double startFov = 84) {
    char text[3200];
    std::snprintf(text, sizeof text, "\"%s\" %g %g %g \"%s\" %g %g %g", from.c_str(), yaw, pitch,
                  fov, to.c_str(), startYaw, startPitch, startFov);
    return text;
}

AreaLink Link(const std::string& from, double yaw, double pitch, const std::string& to) {
    AreaLink link;
    EXPECT_TRUE(ParseLinkRecord(Line(from, yaw, pitch, 40, to).c_str(), &link));
    return link;
}

// A temporary folder that is the current directory during the test.
class LinkFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        folder.emplace("zelvo-links", testing::ScratchFolder::Enter::Yes);
        root = folder->Path();
    }
    void TearDown() override { folder.reset(); }
    std::optional<testing::ScratchFolder> folder;
    std::string root;
    View360 v{nullptr};
};

//----------------------------------------------------------------------------------------------
// Records
//----------------------------------------------------------------------------------------------

TEST(LinkRecord, ParsesTheEightValues) {
    AreaLink r;
    ASSERT_TRUE(ParseLinkRecord("\"Hall\" 35.5 -4 40 \"Garden\" 180 0 84", &r));
    EXPECT_STREQ(r.from, "Hall");
    EXPECT_STREQ(r.to, "Garden");
    EXPECT_EQ(r.linkYaw, 35.5);
    EXPECT_EQ(r.linkPitch, -4.0);
    EXPECT_EQ(r.linkFov, 40.0);
    EXPECT_EQ(r.startYaw, 180.0);
    EXPECT_EQ(r.startPitch, 0.0);
    EXPECT_EQ(r.startFov, 84.0);
    // Numbers are read at single precision.
    ASSERT_TRUE(ParseLinkRecord("\"a\" 0.1 0 0 \"b\" 0 0 1e1", &r));
    EXPECT_EQ(r.linkYaw, static_cast<double>(0.1f));
    EXPECT_EQ(r.startFov, 10.0);
}

TEST(LinkRecord, WhichLinesAreRecords) {
    struct Case {
        std::string line;
        bool record;
    };
    const std::string longName(259, 'n');
    const Case cases[] = {
        {"\"Hall\"35.5 -4 40\"Garden\"180 0 84", true},      // white space is optional
        {"\"Hall\" 1 2 3 \"Garden\" 4 5 6 and more", true},  // the rest of the line is ignored
        {"\"A Hall, the \xC2\xB0 one\"\t1\t2\t3 \"G\" 4 5 6\r", true},
        {"\" Hall\" 1 2 3 \"Garden\" 4 5 6", true},  // a name may start with a blank
        {"\"" + longName + "\" 1 2 3 \"" + longName + "\" 4 5 6", true},
        {"\"" + longName + "n\" 1 2 3 \"Garden\" 4 5 6", false},  // 260 bytes do not fit
        {"\"Hall\" 1 2 3 \"" + longName + "n\" 4 5 6", false},
        {" \"Hall\" 1 2 3 \"Garden\" 4 5 6", false},  // the line must open with the quote
        {"\"\" 1 2 3 \"Garden\" 4 5 6", false},
        {"\"Hall\" 1 2 3 \"\" 4 5 6", false},
        {"\"Hall\" 1 2 3 \"Garden\" 4 5", false},
        {"\"Hall\" 1 2 \"Garden\" 4 5 6", false},
        {"\"Hall\" 35,5 -4 40 \"Garden\" 180 0 84", false},  // no decimal commas
        {"\"Hall\" nan 2 3 \"Garden\" 4 5 6", false},
        {"\"Hall\" 1 2 3 \"Garden\" 4 5 inf", false},
        {"\"Hall\" 1 2 3 \"Garden\" 4 5 1e39", false},  // beyond single precision
        {"\"Hall 1 2 3", false},
        {"# \"Hall\" 1 2 3 \"Garden\" 4 5 6", false},
        {"", false},
    };
    for (const Case& c : cases) {
        AreaLink r;
        EXPECT_EQ(ParseLinkRecord(c.line.c_str(), &r), c.record) << c.line.substr(0, 80);
    }
}

TEST(LinkRecord, NumbersReadTheSameUnderACommaLocale) {
    testing::CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no de_DE locale can be made here";
    AreaLink r;
    ASSERT_TRUE(ParseLinkRecord("\"Hall\" 35.5 -4.25 40 \"Garden\" 180 0 83.5", &r));
    EXPECT_EQ(r.linkYaw, 35.5);
    EXPECT_EQ(r.linkPitch, -4.25);
    EXPECT_EQ(r.startFov, 83.5);
    EXPECT_FALSE(ParseLinkRecord("\"Hall\" 35,5 -4 40 \"Garden\" 180 0 84", &r));
}

TEST_F(LinkFolder, ReadLinkFileAppendsTheRecordsOfEveryFile) {
    // Lines of 2999 characters hold records; a longer line is refused whole, and no piece of it
    // is read as a line of its own.
    const std::string record = Line("Hall", 10, 0, 40, "Garden");
    const std::string fits = record + std::string(2999 - record.size(), ' ');
    const std::string tooLong = std::string(2999, 'x') + record;  // a record as its tail
    // Cut at 2999 characters this would read as a record with 12 instead of 123.
    std::string cutInANumber = "\"Hall\" 1 2 3 \"Tail\" 4 5 ";
    cutInANumber += std::string(2997 - cutInANumber.size(), ' ') + "123";
    WriteFile("walk.pan", "; a comment\n" + fits + "\n\n" + tooLong + "\n" +
                              Line("Garden", -90, 5, 30, "Hall") + "\r\n" + "\"Broken\" 1 2 3\n" +
                              cutInANumber + "\n" + Line("Cellar", 0, -80, 30, "Hall"));
    ASSERT_EQ(v.ReadLinkFile("walk.pan"), 0);
    ASSERT_EQ(v.areaLinks.Count(), 3);
    EXPECT_STREQ(v.areaLinks.links[0].from, "Hall");
    EXPECT_STREQ(v.areaLinks.links[1].from, "Garden");
    EXPECT_EQ(v.areaLinks.links[1].linkPitch, 5.0);
    EXPECT_STREQ(v.areaLinks.links[2].from, "Cellar");  // the last line needs no line end

    // A file without records still answers 0 while the list holds records; a missing file -1.
    WriteFile("empty.pan", "nothing here\n");
    EXPECT_EQ(v.ReadLinkFile("empty.pan"), 0);
    EXPECT_EQ(v.ReadLinkFile("missing.pan"), -1);
    EXPECT_EQ(v.areaLinks.Count(), 3);
    // Each read appends, duplicates included.
    EXPECT_EQ(v.ReadLinkFile("walk.pan"), 0);
    EXPECT_EQ(v.areaLinks.Count(), 6);

    View360 fresh(nullptr);
    EXPECT_EQ(fresh.ReadLinkFile("empty.pan"), -1);
    const char binary[] = "\0\xFF\"x\" 1 2 3 \"y\" 4 5 6\n";
    WriteFile("binary.pan", std::string(binary, sizeof binary - 1));
    EXPECT_EQ(fresh.ReadLinkFile("binary.pan"), -1);
}

//----------------------------------------------------------------------------------------------
// Target names
//----------------------------------------------------------------------------------------------

std::vector<std::string> Names(const char* to, bool hasPackage) {
    TargetName names[kMaxTargetNames];
    const int n = TargetFileNames(to, hasPackage, names);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(names[i].path);
    return out;
}

TEST(TargetNames, PrefixesThenExtensionsInOrder) {
    const std::string u = "360x180" + kDegreeUtf8 + " ", b = "360x180" + kDegreeByte + " ";
    const std::string su = "360" + kDegreeUtf8 + " ", sb = "360" + kDegreeByte + " ";
    EXPECT_EQ(Names("Garden", true),
              (std::vector<std::string>{u + "Garden.scr", u + "Garden.exe", b + "Garden.scr",
                                        b + "Garden.exe", "360_Garden.scr", "360_Garden.exe",
                                        su + "Garden.scr", su + "Garden.exe", sb + "Garden.scr",
                                        sb + "Garden.exe"}));
    EXPECT_EQ(Names("Garden", false),
              (std::vector<std::string>{u + "Garden.scr", u + "Garden.exe", u + "Garden.360",
                                        b + "Garden.scr", b + "Garden.exe", b + "Garden.360",
                                        "360_Garden.scr", "360_Garden.exe", "360_Garden.360",
                                        su + "Garden.scr", su + "Garden.exe", su + "Garden.360",
                                        sb + "Garden.scr", sb + "Garden.exe", sb + "Garden.360"}));
}

TEST(TargetNames, PathsThatDoNotFitAreLeftOut) {
    // 248 bytes + a prefix of 4 to 10 bytes + 4 of extension: only the shorter prefixes fit.
    const std::string to(248, 'g');
    const std::vector<std::string> names = Names(to.c_str(), false);
    for (const std::string& name : names)
        EXPECT_LE(name.size(), 259u);
    ASSERT_EQ(names.size(), 9u);  // "360_", "360° " (6 bytes) and "360" + 0xB0 + " " (5)
    EXPECT_EQ(names.front(), "360_" + to + ".scr");
    EXPECT_TRUE(Names(std::string(300, 'g').c_str(), false).empty());
}

//----------------------------------------------------------------------------------------------
// The nearest link
//----------------------------------------------------------------------------------------------

TEST(Aim, CursorPointsIntoTheView) {
    CameraState c;
    c.yaw = 10;
    c.pitch = -5;
    c.fov = 80;
    const AimPoint centre = AimAt(c, 0.75, 320, 240, 640, 480);
    EXPECT_DOUBLE_EQ(centre.yaw, 10.0);
    EXPECT_DOUBLE_EQ(centre.pitch, -5.0);
    const AimPoint corner = AimAt(c, 0.75, 0, 0, 640, 480);
    EXPECT_DOUBLE_EQ(corner.yaw, 10.0 - 40.0);
    EXPECT_DOUBLE_EQ(corner.pitch, -5.0 + 30.0);
    const AimPoint none = AimAt(c, 0.75, 7, 7, 0, 0);  // no client area: the centre
    EXPECT_DOUBLE_EQ(none.yaw, 10.0);
}

TEST(Aim, YawDistanceWraps) {
    const AreaLink link = Link("Hall", 170, 0, "Garden");
    EXPECT_NEAR(LinkDistance(AimPoint{-170, 0}, link), 20.0, 1e-9);
    EXPECT_NEAR(LinkDistance(AimPoint{170, 3}, link), 3.0, 1e-9);
    EXPECT_NEAR(LinkDistance(AimPoint{20, 0}, link), 150.0, 1e-9);
}

TEST_F(LinkFolder, NearestReachableLinkOfTheShownArea) {
    const std::string panorama = testing::Panorama();
    WriteFile("360_Garden.360", panorama);
    WriteFile("360_Cellar.360", panorama);
    WriteFile("360_Tower.360", panorama);
    AreaLinkList links;
    links.links = {
        Link("Garden", 0, 0, "Tower"),  // another area
        Link("Hall", 100, 0, "Cellar"), Link("Hall", -170, 0, "Garden"),
        Link("Hall", 10, 0, "Nowhere"),  // nearest, but its target is missing
        Link("hall", -170, 0, "Tower"),  // as near as Garden: the earlier record stays
    };
    const char* shown = "pano/360x180\xC2\xB0 Hall.360";
    ChosenLink c = ChooseNearestLink(links, shown, AimPoint{175, 0}, false);
    EXPECT_EQ(c.index, 2);
    EXPECT_STREQ(c.path, "360_Garden.360");
    EXPECT_EQ(c.offset, 0u);
    EXPECT_NEAR(c.distance, 15.0, 1e-9);

    c = ChooseNearestLink(links, shown, AimPoint{90, 0}, false);
    EXPECT_EQ(c.index, 1);
    // A click anywhere walks to the nearest reachable area; none reachable: nothing.
    c = ChooseNearestLink(links, "Cellar.360", AimPoint{0, 0}, false);
    EXPECT_EQ(c.index, -1);
    // With a Package, ".360" files are not targets.
    c = ChooseNearestLink(links, shown, AimPoint{90, 0}, true);
    EXPECT_EQ(c.index, -1);
}

TEST_F(LinkFolder, AreasMatchByCoreNameWithoutCase) {
    WriteFile("360_Garden.360", testing::Panorama());
    for (const char* from :
         {"Hall", "360_Hall.360", "360x180\xC2\xB0 HALL.exe", "/x/360\xB0 hall", "HALL.pan"}) {
        AreaLinkList links;
        links.links = {Link(from, 0, 0, "Garden")};
        EXPECT_EQ(ChooseNearestLink(links, "360\xC2\xB0 hall.360", AimPoint{}, false).index, 0)
            << from;
    }
    for (const char* from : {"Hal", "Hallway", "3D Hall"}) {
        AreaLinkList links;
        links.links = {Link(from, 0, 0, "Garden")};
        EXPECT_EQ(ChooseNearestLink(links, "360\xC2\xB0 hall.360", AimPoint{}, false).index, -1)
            << from;
    }
}

TEST_F(LinkFolder, TargetsUnderEitherDegreeSignAndViewersWithAPanorama) {
    AreaLinkList links;
    links.links = {Link("Hall", 0, 0, "Garden")};
    auto chosen = [&](bool hasPackage) {
        return ChooseNearestLink(links, "Hall.360", AimPoint{}, hasPackage);
    };
    EXPECT_EQ(chosen(false).index, -1);

    // A file named on the original platform (the single byte 0xB0).
    WriteFile("360" + kDegreeByte + " Garden.360", testing::Panorama());
    EXPECT_STREQ(chosen(false).path, ("360" + kDegreeByte + " Garden.360").c_str());
    // The UTF-8 spelling of the same prefix is tried first.
    WriteFile("360" + kDegreeUtf8 + " Garden.360", testing::Panorama());
    EXPECT_STREQ(chosen(false).path, ("360" + kDegreeUtf8 + " Garden.360").c_str());

    // A viewer without a panorama is passed over; one with a panorama gives its offset.
    const std::string image = testing::ProgramImage();
    WriteFile("360_Garden.exe", image);
    EXPECT_STREQ(chosen(false).path, ("360" + kDegreeUtf8 + " Garden.360").c_str());
    EXPECT_EQ(chosen(true).index, -1);
    WriteFile("360_Garden.exe", image + testing::Panorama());
    const ChosenLink viaViewer = chosen(true);
    EXPECT_STREQ(viaViewer.path, "360_Garden.exe");
    EXPECT_EQ(viaViewer.offset, image.size());
    // The screen saver comes before the viewer of the same prefix.
    WriteFile("360_Garden.scr", image + testing::Panorama());
    EXPECT_STREQ(chosen(false).path, "360_Garden.scr");
}

//----------------------------------------------------------------------------------------------
// Walking, the next panorama, entering
//----------------------------------------------------------------------------------------------

TEST_F(LinkFolder, EnterPanoramaLoadsPanoramaAndLinkFiles) {
    WriteFile("a.360", testing::Panorama(10));
    WriteFile("b.360", testing::Panorama(20));
    WriteFile("360.pan", Line("a.360", 0, 0, 40, "b") + "\n");
    WriteFile("other.pan", Line("b.360", 0, 0, 40, "a") + "\n");

    v.camera.mode = Absolute;
    EXPECT_EQ(v.EnterPanorama("a.360", true, 0), 0);
    EXPECT_STREQ(v.currentPanorama.name, "a.360");
    EXPECT_EQ(v.tiles.loadProgress, 100);
    EXPECT_EQ(v.camera.mode, RelativeXY);
    EXPECT_FALSE(v.input.loadInProgress);
    EXPECT_TRUE(v.input.cursorShown);

    // A link file enters the area of the first record of the whole list.
    EXPECT_EQ(v.EnterPanorama("360.pan", true, 0), 0);
    EXPECT_STREQ(v.currentPanorama.name, "a.360");
    std::strcpy(v.currentPanorama.name, "x");
    EXPECT_EQ(v.EnterPanorama("OTHER.PAN", true, 0), 0);  // no such file: nothing is loaded
    EXPECT_STREQ(v.currentPanorama.name, "x");
    EXPECT_EQ(v.EnterPanorama("other.pan", true, 0), 0);
    EXPECT_STREQ(v.currentPanorama.name, "a.360");  // not b.360 of the new file
    EXPECT_EQ(v.areaLinks.Count(), 2);

    // Names that are neither load nothing; the load still ends at 100.
    std::strcpy(v.currentPanorama.name, "x");
    v.tiles.loadProgress = 40;
    for (const char* name : {"b.jpg", ".360", "missing.360", ""}) {
        EXPECT_EQ(v.EnterPanorama(name, false, 0), 0);
        EXPECT_STREQ(v.currentPanorama.name, "x") << name;
        EXPECT_EQ(v.tiles.loadProgress, 100);
    }
    // A name longer than a name field is refused, not cut.
    const std::string longName = std::string(300, 'a') + ".360";
    EXPECT_EQ(v.EnterPanorama(longName.c_str(), false, 0), 0);
    EXPECT_STREQ(v.currentPanorama.name, "x");
    // Entering its own name reloads.
    std::strcpy(v.currentPanorama.name, "b.360");
    EXPECT_EQ(v.EnterPanorama(v.currentPanorama.name, false, 0), 0);
    EXPECT_STREQ(v.currentPanorama.name, "b.360");
}

TEST_F(LinkFolder, EnteringAViewerFileReadsItsPanoramaAtTheOffset) {
    const std::string image = testing::ProgramImage();
    WriteFile("360_Garden.exe", image + testing::Panorama());
    EXPECT_EQ(v.EnterPanorama("360_Garden.exe", true, static_cast<uint32_t>(image.size())), 0);
    EXPECT_STREQ(v.currentPanorama.name, "360_Garden.exe");
    EXPECT_EQ(v.currentPanorama.dataOffset, image.size());
}

TEST_F(LinkFolder, ViewResetOnlyWithoutAWalk) {
    WriteFile("a.360", testing::Panorama());
    v.camera.startYaw = 30;
    v.camera.startPitch = -10;
    v.camera.startFov = 60;
    v.camera.yaw = 100;
    v.input.lastActivityTime = 1234;
    v.camera.mode = RelativeXY;
    v.EnterPanorama("a.360", false, 0);
    EXPECT_EQ(v.camera.yaw, 100.0);  // a reload keeps the view
    EXPECT_EQ(v.input.lastActivityTime, 1234u);
    v.EnterPanorama("a.360", true, 0);
    EXPECT_EQ(v.input.lastActivityTime, 0u);
    EXPECT_EQ(v.camera.startFov, 60.0);
    EXPECT_EQ(v.camera.wanderFov, 60.0);
    EXPECT_EQ(v.camera.wanderPitch, -10.0);
}

TEST_F(LinkFolder, ClicksWalkOnlyInTheUserModes) {
    WriteFile("Hall.360", testing::Panorama(10));
    WriteFile("360_Garden.360", testing::Panorama(20));
    std::strcpy(v.currentPanorama.name, "Hall.360");
    v.areaLinks.links = {Link("Hall", 0, 0, "Garden")};
    v.areaLinks.links[0].startYaw = 180;
    for (int32_t mode : {Idle, LinkPending, TurnToLink, ZoomToLink}) {
        v.camera.mode = mode;
        v.GoToNearestArea(true);
        EXPECT_STREQ(v.currentPanorama.name, "Hall.360") << mode;
    }
    v.camera.mode = Automatic;
    v.GoToNearestArea(true);
    EXPECT_STREQ(v.currentPanorama.name, "360_Garden.360");
    EXPECT_EQ(v.camera.linkFov, 40.0);
    EXPECT_EQ(v.camera.startYaw, 180.0);
    EXPECT_EQ(v.camera.mode, RelativeXY);
}

TEST_F(LinkFolder, NextPanoramaOfTheFolder) {
    std::filesystem::create_directories("pano");
    for (const char* name : {"pano/a.360", "pano/b.360", "pano/c.360"})
        WriteFile(name, testing::Panorama());
    WriteFile("pano/d.pan", "");
    struct Case {
        const char* shown;
        const char* next;
    };
    for (const Case& c : {Case{"pano/a.360", "pano/b.360"}, Case{"pano/c.360", "pano/a.360"},
                          Case{"pano/x.360", "pano/b.360"}}) {  // not listed: index = length
        std::strcpy(v.currentPanorama.name, c.shown);
        v.GoToNearestArea(false);
        EXPECT_STREQ(v.currentPanorama.name, c.next) << c.shown;
    }
    // A click with no links also goes on to the next panorama.
    v.camera.mode = Idle;
    v.GoToNearestArea(true);
    EXPECT_STREQ(v.currentPanorama.name, "pano/c.360");

    // A single panorama: only the start view is reset.
    std::filesystem::create_directories("alone");
    WriteFile("alone/only.360", testing::Panorama());
    std::strcpy(v.currentPanorama.name, "alone/only.360");
    v.tiles.loadProgress = 42;
    v.camera.startYaw = 15;
    v.GoToNearestArea(false);
    EXPECT_EQ(v.tiles.loadProgress, 42);
    EXPECT_EQ(v.camera.startYaw, 0.0);
}

//----------------------------------------------------------------------------------------------
// A walk on the graphics double: real frames, real messages pumped by the loader
//----------------------------------------------------------------------------------------------

class WalkOnFake : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testing::StartDisplaylessVideo()); }
    static void TearDownTestSuite() { platform::ShutdownVideo(); }
    void SetUp() override {
        testing::DrainMessages();
        folder.emplace("zelvo-walk", testing::ScratchFolder::Enter::Yes);
        view = testing::ViewerOnFake(&fake);
    }
    void TearDown() override {
        view.reset();
        folder.reset();
        testing::DrainMessages();
    }
    std::optional<testing::ScratchFolder> folder;
    testing::FakeGfx fake;
    std::unique_ptr<View360> view;
};

TEST_F(WalkOnFake, KeyAWhileTheTargetLoadsLeavesTheWalkToArriveAtItsStartView) {
    WriteFile("Hall.360", testing::Panorama(10));
    WriteFile("360_Garden.360", testing::Panorama(200));
    View360& v = *view;
    ASSERT_EQ(v.EnterPanorama("Hall.360", true, 0), 0);
    // Textures by the double's ids: a released texture's address may serve a new one.
    const auto ids = [&v] {
        std::vector<int> out;
        for (int tile = 0; tile < 6; ++tile)
            out.push_back(static_cast<testing::FakeTexture*>(v.tiles.tileTexture[tile])->id);
        return out;
    };
    const std::vector<int> hall = ids();
    v.areaLinks.links = {Link("Hall", 0, 0, "Garden")};
    v.areaLinks.links[0].startYaw = 160;
    v.areaLinks.links[0].startFov = 70;

    // A pressed just after the click: the loader takes it before the target's first image.
    platform::PostMessage(platform::Message{platform::WM_KEYDOWN, 'A', 0});
    v.camera.mode = RelativeXY;
    v.GoToNearestArea(true);

    ASSERT_STREQ(v.currentPanorama.name, "360_Garden.360");
    EXPECT_DOUBLE_EQ(v.camera.yaw, 160.0) << "the arrival view was never applied";
    EXPECT_DOUBLE_EQ(v.camera.fov, 70.0);
    EXPECT_EQ(v.camera.transitionTime, 0.0);
    EXPECT_EQ(v.camera.mode, RelativeXY);
    for (int tile = 0; tile < 6; ++tile)
        ASSERT_EQ(v.tiles.tileTexture[tile], v.tiles.imageTexture[v.tiles.tileImage[tile]].get())
            << "tile " << tile;
    const std::vector<int> garden = ids();
    for (int tile = 0; tile < 6; ++tile)
        EXPECT_NE(garden[tile], hall[tile]) << "tile " << tile << " still shows the Hall";
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// A link file whose first area is named by its core name, as linking mode writes it, opens on
// the file a link to that area leads to.
TEST_F(LinkFolder, ALinkFileOpensOnTheFileOfItsFirstAreasCoreName) {
    WriteFile("360_Hall.360", testing::Panorama(10));
    WriteFile("360.pan", "# made in the viewer\n" + Line("Hall", 0, 0, 40, "Garden") + "\n");
    EXPECT_EQ(v.EnterPanorama("360.pan", true, 0), 0);
    EXPECT_STREQ(v.currentPanorama.name, "360_Hall.360");
    EXPECT_EQ(v.unshownPanorama, "");
}

// Delete in linking mode: the link of the shown area nearest the aim point leaves the folder's
// link file (the other lines stay) and the links in memory; a link that the file does not hold
// (read from the program's own) stays where it is.
TEST_F(LinkFolder, DeleteRemovesTheAreasNearestLinkFromTheFolderFile) {
    const std::string file =
        "# tour\n\"Hall\" 0 0 40 \"Garden\" 0 0 84\n"
        "\"360_Hall.360\" 90 0 40 \"Cellar\" 0 0 84\n"
        "\"Garden\" 90 0 40 \"Hall\" 0 0 84\n";
    WriteFile("360.pan", file);
    ASSERT_EQ(v.ReadLinkFile("360.pan"), 0);
    std::strcpy(v.currentPanorama.name, "360_Hall.360");
    v.linking.step = LinkingPlace;
    // Without a window the aim point is the view's centre: yaw 80 is nearest to the Cellar's 90,
    // though the Garden's link at 90 is nearer still in another area.
    v.camera.yaw = 80;
    v.camera.fov = 60;
    v.RemoveNearestLink();
    std::string text;
    ASSERT_EQ(ReadWholeFile("360.pan", &text), 0);
    EXPECT_EQ(text,
              "# tour\n\"Hall\" 0 0 40 \"Garden\" 0 0 84\n\"Garden\" 90 0 40 \"Hall\" 0 0 84\n");
    ASSERT_EQ(v.areaLinks.Count(), 2);
    EXPECT_STREQ(v.areaLinks.links[0].to, "Garden");
    EXPECT_STREQ(v.areaLinks.links[1].to, "Hall");

    v.areaLinks.links.push_back(Link("Hall", 10, 0, "Tower"));  // from elsewhere
    v.camera.yaw = 10;
    v.RemoveNearestLink();
    ASSERT_EQ(ReadWholeFile("360.pan", &text), 0);
    EXPECT_EQ(text,
              "# tour\n\"Hall\" 0 0 40 \"Garden\" 0 0 84\n\"Garden\" 90 0 40 \"Hall\" 0 0 84\n");
    EXPECT_EQ(v.areaLinks.Count(), 3);
    EXPECT_NE(v.notice.find("stays"), std::string::npos) << v.notice;
}

}  // namespace
}  // namespace zelvo
