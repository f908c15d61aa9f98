// The viewer export on real files: where the new viewer goes, what its Package holds, and that
// a failed export writes nothing, keeps an earlier viewer of the same name and says why.
#include <unistd.h>

#include <string>
#include <vector>

#include "package/distribution.h"
#include "support/install_sandbox.h"

namespace zelvo {
namespace {

using testing::Exists;
using testing::Listing;
using testing::Mode;
using testing::ReadFile;
using testing::WriteFile;

// Most tests run Export, which lets ChooseExportTarget pick a path and then hands it to
// WriteExportedViewer, and afterwards compare the caption, the folder listing and the file bytes.
// MakeTree points the path members at the tree it built last and Export reads them on each call,
// so a test redirects an export by assigning image or building another tree. The chooser can
// change the working directory of the whole process, which is why relative names need a known
// starting folder. The last test takes the route through View360::ExportViewer instead.
const std::string kHall = std::string("360x180") + testing::kDegree + " Hall.360";

class ExportTest : public testing::InstallSandbox {
  protected:
    // The base class goes first, because the tree is built under root, which is not set in this
    // class.
    void SetUp() override {
        InstallSandbox::SetUp();
        MakeTree(root);
        ASSERT_EQ(chdir(root.c_str()), 0);
    }

    // A program folder (image and five files) and a panorama folder under `base`.
    void MakeTree(const std::string& base) {
        // programDirectory ends in a slash and panoramaDirectory does not. File names are appended
        // straight to the first, so a caller of MakeTree has to respect the difference.
        programDirectory = base + "/program/";
        image = programDirectory + "zelvo";
        WriteFile(image, testing::ProgramImage());
        // Keeps the original contents by entry name, so that the bytes read back from a viewer can
        // be compared with them.
        files = testing::WriteProgramFiles(base + "/program");
        panoramaDirectory = base + "/pano";
        panorama = panoramaDirectory + "/" + kHall;
        WriteFile(panorama, testing::Panorama());
    }

    // The export as the viewer runs it: target, then the file.
    ExportFailure Export(const std::string& name, std::string* targetOut = nullptr) {
        char target[kMaxPath];
        ExportFailure failure = ChooseExportTarget(name.c_str(), programDirectory.c_str(), target);
        // The writer runs only with a chosen target, so a failure of the chooser reaches the test
        // unchanged.
        if (!failure.Failed())
            failure =
                WriteExportedViewer(image.c_str(), programDirectory.c_str(), name.c_str(), target);
        if (targetOut)
            *targetOut = target;
        return failure;
    }

    std::string programDirectory, image, panoramaDirectory, panorama;
    std::map<std::string, std::string> files;
};

// An empty result stands for a failed getcwd and equals none of the expected folders. The path
// getcwd returns has no symbolic links in it, so comparing it with root needs a root without links
// too.
std::string Cwd() {
    char here[PATH_MAX];
    return getcwd(here, sizeof here) ? here : "";
}

TEST_F(ExportTest, TargetIsThePanoramaAsExeAndItsFolderBecomesCurrent) {
    // The chooser enters the folder of the name it gets, so my.pics has to exist before its case
    // runs.
    WriteFile(root + "/my.pics/Hall", "x");
    struct Case {
        std::string name, target, directory;
    };
    // "Hall.360" has no folder part, so its target stays relative and the current folder stays
    // root. No such file exists there, which shows that the chooser works from the name and leaves
    // a missing panorama to the writer. An empty name gives the shared name in the program folder
    // and changes no directory.
    const std::vector<Case> cases = {
        {panorama, panoramaDirectory + "/360x180" + testing::kDegree + " Hall.exe",
         panoramaDirectory},
        // A relative folder is left behind by the change of directory: the target stays absolute.
        {"pano/" + kHall, panoramaDirectory + "/360x180" + testing::kDegree + " Hall.exe",
         panoramaDirectory},
        {"Hall.360", "Hall.exe", root},
        // A dot in a folder name is no extension.
        {root + "/my.pics/Hall", root + "/my.pics/Hall.exe", root + "/my.pics"},
        {"", programDirectory + "360x180" + testing::kDegree + " Zelvo.exe", root},
    };
    for (const Case& c : cases) {
        // The case before may have moved the process into another folder, and the relative names
        // only resolve from root.
        ASSERT_EQ(chdir(root.c_str()), 0);
        char target[kMaxPath];
        const ExportFailure failure =
            ChooseExportTarget(c.name.c_str(), programDirectory.c_str(), target);
        EXPECT_FALSE(failure.Failed()) << c.name << ": " << failure.text;
        EXPECT_EQ(target, c.target) << c.name;
        EXPECT_EQ(Cwd(), c.directory) << c.name;
    }
}

TEST_F(ExportTest, AFolderThatCannotBeEnteredFindsNoPanorama) {
    WriteFile(root + "/Hall.360", testing::Panorama());  // must not stand in for the missing one
    char target[kMaxPath];
    const ExportFailure failure =
        ChooseExportTarget((root + "/gone/Hall.360").c_str(), programDirectory.c_str(), target);
    // With /gone missing, the directory change fails. Going on with the bare name would find the
    // decoy in root and export the wrong panorama. The text carries the file name without its
    // folder.
    EXPECT_STREQ(failure.caption, "Unable to find");
    EXPECT_EQ(failure.text, "Hall.360");
    EXPECT_EQ(Cwd(), root);
}

TEST_F(ExportTest, ViewerHoldsTheImageTheFiveFilesAndThePanorama) {
    std::string target;
    const ExportFailure failure = Export(panorama, &target);
    // Stops here on failure, since everything below reads the file at target.
    ASSERT_FALSE(failure.Failed()) << failure.caption << ": " << failure.text;

    // Next to the panorama, runnable, and nothing else left behind.
    EXPECT_EQ(
        Listing(panoramaDirectory),
        (std::vector<std::string>{kHall, "360x180" + std::string(testing::kDegree) + " Hall.exe"}));
    EXPECT_EQ(Mode(target), 0755);

    PackageDirectory directory;
    ASSERT_EQ(ReadPackageDirectory(target.c_str(), &directory), DirectoryResult::Ok);
    const std::string imageBytes = testing::ProgramImage();
    // The recorded image length has to match the program's size, as the eight digits checked below
    // do.
    EXPECT_EQ(directory.imageLength, imageBytes.size());
    std::vector<std::string> names;
    for (const auto& e : directory.entries)
        names.push_back(e.name);
    // The order counts as well as the names: the panorama must come last for the final check of
    // this test to hold.
    EXPECT_EQ(names, (std::vector<std::string>{"ui_mask.jpg", "ui.jpg", "ui_keyboard_mask.jpg",
                                               "ui_keyboard.jpg", "360.pan", kHall}));

    // The image with its digits set to its own length, then every entry's bytes: the JPEGs
    // through the substitution, the link file and the panorama as they are.
    const std::string written = ReadFile(target);
    // The eight digits follow the marker text directly, so their position is the marker's offset
    // plus the text's length.
    const size_t digits = static_cast<size_t>(directory.markerOffset) + kMarkerTextLength;
    char expectedDigits[9];
    // Eight digits and the terminator fill the nine bytes; a length of 4096, for example, is
    // written as 00004096.
    std::snprintf(expectedDigits, sizeof expectedDigits, "%08zu", imageBytes.size());
    EXPECT_EQ(written.substr(digits, 8), expectedDigits);
    // A local copy that hides the fixture's path of the same name. Putting the zeros back undoes
    // the one permitted change, so the comparison covers every other byte of the program.
    std::string image = written.substr(0, imageBytes.size());
    image.replace(digits, 8, "00000000");
    EXPECT_EQ(image, imageBytes);
    for (const auto& entry : directory.entries) {
        std::string bytes =
            written.substr(static_cast<size_t>(entry.offset), static_cast<size_t>(entry.size));
        // Only entries with a JPEG name were changed byte by byte on the way in, so only they are
        // turned back before the comparison.
        if (IsJpegEntryName(entry.name.c_str())) {
            for (char& c : bytes)
                c = static_cast<char>(InverseSubstitution(static_cast<uint8_t>(c)));
        }
        // The panorama is not in the files map, so its original comes from the disk.
        const std::string original =
            entry.name == kHall ? ReadFile(panorama) : files.at(entry.name);
        EXPECT_EQ(bytes, original) << entry.name;
    }
    // The viewer ends with the panorama, so it serves as a panorama file itself.
    EXPECT_EQ(FindPanoramaInFile(target.c_str()), directory.entries.back().offset);
}

TEST_F(ExportTest, WithoutPanoramaTheSharedViewerOfTheProgramFolderHoldsFiveEntries) {
    std::string target;
    ASSERT_FALSE(Export("", &target).Failed());
    EXPECT_EQ(target, programDirectory + "360x180" + testing::kDegree + " Zelvo.exe");
    PackageDirectory directory;
    ASSERT_EQ(ReadPackageDirectory(target.c_str(), &directory), DirectoryResult::Ok);
    // An assertion, because back() on an empty list would be undefined.
    ASSERT_EQ(directory.entries.size(), 5u);
    EXPECT_EQ(directory.entries.back().name, "360.pan");
}

TEST_F(ExportTest, AMissingOrAmbiguousFileStopsTheExportWithUnableToFind) {
    struct Case {
        const char* what;
        // A plain function pointer is enough as the lambdas capture nothing. The first argument
        // ends in a slash, the second does not.
        void (*change)(const std::string& program, const std::string& pano);
        std::string text;
    };
    const std::vector<Case> cases = {
        {"missing mask",
         [](const std::string& p, const std::string&) {
             std::filesystem::remove(p + "ui_mask.jpg");
         },
         "ui_mask.jpg"},
        {"old_ui.jpg next to ui.jpg",
         [](const std::string& p, const std::string&) {
             // The new name also ends in "ui.jpg", so two files match and the export refuses to
             // pick one, although the exact name exists.
             WriteFile(p + "old_ui.jpg", testing::Jpeg(1, 2, 3));
         },
         "ui.jpg"},
        {"no link file",
         [](const std::string& p, const std::string&) { std::filesystem::remove(p + "360.pan"); },
         "360.pan"},
        {"two panoramas end in the name",
         [](const std::string&, const std::string& d) {
             WriteFile(d + "/Old " + kHall, testing::Panorama(50));
         },
         kHall},
        {"panorama gone",
         [](const std::string&, const std::string& d) { std::filesystem::remove(d + "/" + kHall); },
         kHall},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh tree for each case keeps a removed or added file from affecting the next one.
        const std::string base = root + "/case" + std::to_string(n++);
        MakeTree(base);
        c.change(programDirectory, panoramaDirectory);
        // Taken after the change, so the listing already reflects the file the case added or
        // removed.
        const std::vector<std::string> before = Listing(panoramaDirectory);
        const ExportFailure failure = Export(panorama);
        EXPECT_STREQ(failure.caption, "Unable to find") << c.what;
        EXPECT_EQ(failure.text, c.text) << c.what;
        EXPECT_EQ(Listing(panoramaDirectory), before) << c.what << ": nothing may be written";
    }
}

TEST_F(ExportTest, AFailedWriteKeepsTheEarlierViewerAndLeavesNoPartialFile) {
    const std::string target = panoramaDirectory + "/360x180" + testing::kDegree + " Hall.exe";
    WriteFile(target, "the viewer exported yesterday");
    // The panorama and the five files are in place, so the missing program image is the only cause
    // of failure.
    image = root + "/no-such-program";
    ExportFailure failure = Export(panorama);
    EXPECT_STREQ(failure.caption, "Unable to write");
    EXPECT_EQ(failure.text, target);
    EXPECT_EQ(ReadFile(target), "the viewer exported yesterday");
    // The two are the panorama and the earlier viewer.
    EXPECT_EQ(Listing(panoramaDirectory).size(), 2u) << "a temporary file was left behind";

    // A target that cannot be replaced (a folder of that name) fails the same way.
    image = programDirectory + "zelvo";
    std::filesystem::remove(target);
    // A file cannot take the place of a folder, so the failure comes when the finished viewer
    // should move to its name.
    std::filesystem::create_directory(target);
    failure = Export(panorama);
    EXPECT_STREQ(failure.caption, "Unable to write");
    EXPECT_EQ(Listing(panoramaDirectory).size(), 2u);
}

TEST_F(ExportTest, TheProgramNeverWritesOverItself) {
    const std::string shared = programDirectory + "360x180" + testing::kDegree + " Zelvo.exe";
    // An export without a panorama goes to this shared name, so source and target become one file.
    std::filesystem::rename(image, shared);
    image = shared;
    const ExportFailure failure = Export("");
    EXPECT_STREQ(failure.caption, "Unable to write");
    EXPECT_EQ(ReadFile(shared), testing::ProgramImage());
}

TEST_F(ExportTest, APanoramaShownFromInsideAViewerIsNotExportedOntoThatViewer) {
    std::string viewer;
    ASSERT_FALSE(Export(panorama, &viewer).Failed());
    // Bytes and listing are taken after the first export, so a second one that replaced the viewer
    // or left a temporary file would show.
    const std::string before = ReadFile(viewer);
    const std::vector<std::string> listing = Listing(panoramaDirectory);

    // The viewer ends with the panorama, so the chooser offers it as one; its target is itself.
    const ExportFailure failure = Export(viewer);
    EXPECT_STREQ(failure.caption, "Unable to write");
    EXPECT_EQ(failure.text, viewer);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary files.
    EXPECT_TRUE(ReadFile(viewer) == before) << "the viewer was written over";
    EXPECT_EQ(Listing(panoramaDirectory), listing) << "something was left next to the viewer";
}

TEST_F(ExportTest, TheViewerTellsTheUserAndNamesNoTargetWhenTheExportFails) {
    // The module path outlives this test, so it is saved here and put back at the end.
    // ExportViewer gets no image path as an argument and works from this one.
    const std::string savedModule = ModulePath();
    SetModulePath(image.c_str());
    View360 view(nullptr);
    std::snprintf(view.currentPanorama.name, kMaxPath, "%s", panorama.c_str());

    char target[kMaxPath];
    EXPECT_TRUE(view.ExportViewer(target));
    EXPECT_EQ(target, panoramaDirectory + "/360x180" + testing::kDegree + " Hall.exe");
    EXPECT_EQ(Mode(target), 0755);

    // One missing program file is enough to make the second export fail, with the same panorama
    // still selected.
    std::filesystem::remove(programDirectory + "ui_keyboard.jpg");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(view.ExportViewer(target));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unable to find: ui_keyboard.jpg"),
              std::string::npos);
    SetModulePath(savedModule.c_str());
}

}  // namespace
}  // namespace zelvo
