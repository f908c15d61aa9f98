// The catalogue on real folders: the directory search (suffixes in any case, listing order,
// directories left out), the three kinds of search the catalogue makes, the filter that keeps
// panoramas with their offsets, its release, the subfolders of the pictures and whether a
// folder holds anything to show, and the core names of areas.
#include <unistd.h>

#include <filesystem>

#include "package/catalogue.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "render/photo.h"
#include "support/package_files.h"

namespace zelvo {
namespace {

using testing::Counting;
using testing::OwnPackage;
using testing::ScratchFolder;
using testing::Text;
using testing::WriteBytes;

// Six faces of 8 bytes each plus a 20-byte block are enough, as these tests look at the file's
// structure and not at its pictures. The check is EXPECT and not ASSERT because GoogleTest's fatal
// assertions only compile in functions returning void.
std::vector<uint8_t> Panorama() {
    std::vector<std::vector<uint8_t>> faces(6, Counting(8));
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_TRUE(BuildCubePanoramaFile(faces, Counting(20), &file, &error));
    return file;
}

// Runs the test body in `dir` as the current directory, and goes back afterwards.
class InDirectory {
  public:
    // The old directory is stored in the initialiser list, before the body changes it; the other
    // way round the destructor would "return" to `dir`.
    explicit InDirectory(const std::string& dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    // Locals are destroyed in reverse order, so each test declares its ScratchFolder first and the
    // InDirectory after it: the process has then left the folder before the ScratchFolder object
    // goes.
    ~InDirectory() { std::filesystem::current_path(saved_); }

  private:
    std::filesystem::path saved_;
};

// Lists the entry names in catalogue order, so that a whole catalogue can be compared at once. It
// runs up to `count`, which therefore must not exceed the size of `entries`.
std::vector<std::string> Names(const View360& v) {
    std::vector<std::string> names;
    for (int i = 0; i < v.catalogue.count; ++i)
        names.emplace_back(v.catalogue.entries[static_cast<size_t>(i)].name);
    return names;
}

TEST(CoreName, AreaNamesWithoutDirectoryExtensionAndPrefix) {
    // The degree sign appears both as the single byte B0 and as the UTF-8 pair C2 B0. The space
    // after it also ends the hex escape, which would otherwise swallow any hex digits that follow.
    const struct {
        const char* path;
        const char* core;
    } table[] = {
        {"C:\\pano\\360x180\xB0 Hall.360", "Hall"},
        {"C:\\pano\\360x180\xC2\xB0 Hall.360", "Hall"},
        {"360_Hall.exe", "Hall"},
        {"360\xB0 Hall", "Hall"},
        {"360\xC2\xB0 Hall", "Hall"},
        {"360X180\xB0 Hall.scr", "Hall"},
        {"/home/u/360x180\xC2\xB0 Hall.scr", "Hall"},
        {"3D Hall.scr", "3D Hall"},
        {"a.b\\c", "c"},
        {"dir/360_360_Hall.360", "360_Hall"},  // one prefix at most
        {"x/archive.tar.gz", "archive.tar"},
        {"360_", ""},
        {"", ""},
    };
    for (const auto& row : table) {
        // Starts at -1 so that a length left unset shows: cast to size_t it becomes a huge number,
        // and the string below cannot be built from it.
        int length = -1;
        const char* core = CoreName(row.path, &length);
        EXPECT_EQ(std::string(core, static_cast<size_t>(length)), row.core) << row.path;
    }
}

TEST(FindFilesBySuffix, SuffixesInAnyCaseInListingOrder) {
    ScratchFolder dir;
    // Each file is as many bytes long as its name ("b.scr" 5, "_z.scr" 6), which lets the sizes be
    // checked below without a table. "scr" lacks the dot and must not match.
    for (const char* name : {"b.scr", "A.SCR", "c.Scr", "a.scr", "_z.scr", "note.txt", "scr"})
        WriteBytes(dir / name, Counting(std::strlen(name)));
    std::filesystem::create_directory(dir / "folder.scr");  // directories are not listed
    FoundFiles found;
    // The folder is passed with its closing slash, and the found names come back with this prefix
    // in front.
    const std::string prefix = dir.Path() + "/";
    EXPECT_EQ(FindFilesBySuffix(prefix.c_str(), ".scr", &found), 5);
    // Letters without case first, ties byte-wise ("A.SCR" before "a.scr"); '_' after letters.
    const std::vector<std::string> expected = {"A.SCR", "a.scr", "b.scr", "c.Scr", "_z.scr"};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found.names[i], prefix + expected[i]);
        EXPECT_EQ(found.sizes[i], static_cast<int32_t>(expected[i].size()));
    }
    // A second search appends; the current directory gives bare names; a missing one nothing.
    InDirectory in(dir.Path());
    // The result is the running total in `found`, not the hits of this search: 5 from before plus
    // note.txt make 6, and the missing directory below leaves it at 6.
    EXPECT_EQ(FindFilesBySuffix("", ".TXT", &found), 6);
    EXPECT_EQ(found.names.back(), "note.txt");
    EXPECT_EQ(FindFilesBySuffix("no-such-dir/", ".scr", &found), 6);
}

TEST(ModuleDirectory, DirectoryPartOfTheProgramPath) {
    // The module path outlives the test, so it is kept here and put back at the end. The loop uses
    // EXPECT only, since a fatal assertion would return before the restoring line.
    const std::string saved = ModulePath();
    const struct {
        const char* path;
        const char* directory;
    } table[] = {{"/usr/bin/zelvo", "/usr/bin/"}, {"zelvo", ""}, {"C:\\x\\v.exe", "C:\\x\\"}};
    // The directory keeps its closing separator, so a file name can be appended directly; a bare
    // program name gives an empty string, which stands for the current directory in the searches.
    for (const auto& row : table) {
        SetModulePath(row.path);
        char out[kMaxPath];
        ModuleDirectory(out);
        EXPECT_STREQ(out, row.directory);
    }
    SetModulePath(saved.c_str());
}

TEST(BuildCatalogue, KeepsPanoramasWithTheirOffsets) {
    ScratchFolder dir;
    WriteBytes(dir / "a.360", Panorama());
    WriteBytes(dir / "360.pan", Text("\"a\" 1 2 3 \"b\" 4 5 6\n"));
    testing::WriteViewer(dir, "plain.exe", 3000, {{"360.pan", Text("")}});  // no panorama
    InDirectory in(dir.Path());

    View360 v(nullptr);
    v.BuildCatalogue(false);
    EXPECT_TRUE(v.catalogue.built);
    // Fatal on purpose: the next line indexes the first entry, which an empty list does not have.
    ASSERT_EQ(Names(v), std::vector<std::string>{"a.360"});
    EXPECT_EQ(v.catalogue.entries[0].dataOffset, 0);
    EXPECT_EQ(v.catalogue.current, 0);

    // A second build while built changes nothing, whatever keep-all says.
    WriteBytes(dir / "b.360", Panorama());
    v.BuildCatalogue(true);
    EXPECT_EQ(Names(v), std::vector<std::string>{"a.360"});

    // After a release, keep-all lists every file of the four searches in their order.
    v.ReleaseCatalogue();
    EXPECT_FALSE(v.catalogue.built);
    EXPECT_TRUE(v.catalogue.entries.empty());
    v.BuildCatalogue(true);
    // The suffix decides the order before the name does: by name alone 360.pan would come ahead of
    // a.360, yet the .pan search runs last.
    EXPECT_EQ(Names(v), (std::vector<std::string>{"a.360", "b.360", "plain.exe", "360.pan"}));
    for (const CatalogEntry& e : v.catalogue.entries)
        EXPECT_EQ(e.dataOffset, 0);
}

TEST(BuildCatalogue, ViewersEndingWithAPanoramaGiveItsOffset) {
    ScratchFolder dir;
    const std::string viewer = testing::WriteViewer(
        dir, "360_Hall.exe", 3000, {{"360.pan", Text("")}, {"Hall.360", Panorama()}});
    InDirectory in(dir.Path());
    View360 v(nullptr);
    v.BuildCatalogue(false);
    // The entry file Hall.360 lies there too; the link file is dropped.
    ASSERT_EQ(Names(v), (std::vector<std::string>{"Hall.360", "360_Hall.exe"}));
    // The expected offset is read from the package directory instead of being written as a number.
    // Index 1 is Hall.360, because 360.pan was put in first as entry 0.
    PackageDirectory directory;
    ASSERT_EQ(ReadPackageDirectory(viewer.c_str(), &directory), DirectoryResult::Ok);
    EXPECT_EQ(v.catalogue.entries[0].dataOffset, 0);
    EXPECT_EQ(v.catalogue.entries[1].dataOffset, directory.entries[1].offset);
}

TEST(BuildCatalogue, WhichFolderAndSuffixesEachModeSearches) {
    ScratchFolder dir;
    // The two folders hold different base names, so each result tells which folder was searched as
    // well as which suffixes.
    std::filesystem::create_directories(dir / "program");
    std::filesystem::create_directories(dir / "current");
    for (const char* name : {"program/x.scr", "program/y.exe", "program/z.360", "current/c.scr",
                             "current/d.360", "current/e.exe", "current/f.pan"})
        WriteBytes(dir / name, Panorama());
    const std::string programDir = dir / "program/";
    const std::string savedModulePath = ModulePath();
    InDirectory in(dir / "current");

    // The screen saver flag outranks the rest: with a Package and a current name it still gives
    // .scr files. Without the flag, the program's folder is used only when there is both a Package
    // and a current name.
    const struct {
        const char* what;
        bool screenSaver;
        bool withPackage;
        const char* currentName;
        std::vector<std::string> names;
    } table[] = {
        {"screen saver: .scr beside the program", true, false, "", {programDir + "x.scr"}},
        {"screen saver with a Package", true, true, "Hall.360", {programDir + "x.scr"}},
        {"viewer showing its own panorama: .exe beside it",
         false,
         true,
         "Hall.360",
         {programDir + "y.exe"}},
        {"viewer whose Package names none: the current folder",
         false,
         true,
         "",
         {"c.scr", "d.360", "e.exe", "f.pan"}},
        {"no Package: the current folder",
         false,
         false,
         "Hall.360",
         {"c.scr", "d.360", "e.exe", "f.pan"}},
    };
    for (const auto& row : table) {
        // Held outside the `if` so that the package lives until the end of the pass, past
        // BuildCatalogue. The program name "zelvo" has no searched suffix and so cannot turn up in
        // a list.
        std::unique_ptr<OwnPackage> own;
        if (row.withPackage)
            own = std::make_unique<OwnPackage>(programDir + "zelvo", 1000);
        else
            SetModulePath((programDir + "zelvo").c_str());
        View360 v(nullptr);
        // The run mode and the current name must be set before the build, which chooses folder and
        // suffixes by them. Keep-all is on so that the filter plays no part here.
        v.runMode.screenSaver = row.screenSaver;
        std::snprintf(v.currentPanorama.name, kMaxPath, "%s", row.currentName);
        v.BuildCatalogue(true);
        EXPECT_EQ(Names(v), row.names) << row.what;
    }
    SetModulePath(savedModulePath.c_str());
}

// A JPEG of one grey of width x height pixels.
std::vector<uint8_t> Photo(int width, int height) {
    std::vector<uint8_t> grey(static_cast<size_t>(width * height), 128), out;
    EXPECT_TRUE(jpeg::EncodeGray(grey.data(), width, height, width, 90, &out));
    return out;
}

TEST(BuildCatalogue, PicturesListTheirSubfoldersAfterThemselves) {
    ScratchFolder dir;
    for (const char* folder : {"b trip", "A", ".cache", "empty"})
        std::filesystem::create_directories(dir / folder);
    WriteBytes(dir / "top.360", Panorama());
    WriteBytes(dir / "b trip/hall.360", Panorama());
    // 64 / 32 = 2 makes this a photo of the whole sphere; the 48 x 32 one next to it has a ratio
    // of 1.5 and does not count.
    WriteBytes(dir / "A/wide.jpg", Photo(64, 32));
    WriteBytes(dir / "A/flat.jpg", Photo(48, 32));
    WriteBytes(dir / "A/fake.360", Text("no trailer"));
    // A genuine panorama, so that only the leading dot of its folder can keep it out.
    WriteBytes(dir / ".cache/hidden.360", Panorama());
    WriteBytes(dir / "a file", Text(""));
    InDirectory in(dir.Path());

    // Folders by name without case, hidden ones and files left out.
    EXPECT_EQ(ListSubfolders(""), (std::vector<std::string>{"A/", "b trip/", "empty/"}));
    const std::string prefix = dir.Path() + "/";
    EXPECT_EQ(ListSubfolders(prefix.c_str()).front(), prefix + "A/");

    // A folder holds panoramas with a trailer, or a photo of the whole sphere (2:1).
    const struct {
        const char* folder;
        bool holds;
    } table[] = {{"", true}, {"b trip/", true}, {"A/", true}, {"empty/", false}, {"none/", false}};
    for (const auto& row : table)
        EXPECT_EQ(FolderHoldsPanoramas(row.folder), row.holds) << row.folder;
    // Photos are judged by their header alone.
    EXPECT_TRUE(IsPanoramaPhotoFile("A/wide.jpg"));
    // Besides the wrong ratio, these cover a file that is no JPEG, a missing file and a directory:
    // each must give a plain false.
    for (const char* other : {"A/flat.jpg", "top.360", "A/missing.jpg", "A"})
        EXPECT_FALSE(IsPanoramaPhotoFile(other)) << other;
    // Must follow the checks above, since wide.jpg was the only thing that made "A/" count.
    std::filesystem::remove(dir / "A/wide.jpg");
    EXPECT_FALSE(FolderHoldsPanoramas("A/")) << "a 3:2 photo and a .360 without trailer";

    View360 v(nullptr);
    // Set before the build, which lists the current folder first and then these in their given
    // order. "A/" adds nothing, as fake.360 has no trailer and is filtered out.
    v.catalogue.subfolders = ListSubfolders("");
    v.BuildCatalogue(false);
    EXPECT_EQ(Names(v), (std::vector<std::string>{"top.360", "b trip/hall.360"}));
}

TEST(BuildCatalogue, EmptyFolderGivesAnEmptyList) {
    ScratchFolder dir;
    InDirectory in(dir.Path());
    View360 v(nullptr);
    // A value other than 0, so that the 0 expected below can only come from the build.
    v.catalogue.current = 3;
    v.BuildCatalogue(false);
    EXPECT_TRUE(v.catalogue.built);
    EXPECT_EQ(v.catalogue.count, 0);
    EXPECT_EQ(v.catalogue.current, 0);
}

TEST(CurrentFileName, PartAfterTheLastSeparator) {
    View360 v(nullptr);
    // Slash, backslash and drive colon all count as separators, and a name with none of them comes
    // back whole.
    for (const auto& [name, file] :
         std::vector<std::pair<const char*, const char*>>{{"dir/sub/Hall.360", "Hall.360"},
                                                          {"C:Hall.exe", "Hall.exe"},
                                                          {"a\\b.scr", "b.scr"},
                                                          {"plain", "plain"}}) {
        std::snprintf(v.currentPanorama.name, kMaxPath, "%s", name);
        EXPECT_STREQ(v.CurrentFileName(), file);
    }
}

}  // namespace
}  // namespace zelvo
