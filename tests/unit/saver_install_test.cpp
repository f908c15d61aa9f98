// The screen-saver installation on real files: the screen saver's name, the copies in the system
// directory, the settings that register the shared screen saver, the launcher, the reports of
// failed steps, and the hand-over to the settings program.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "package/desktop_settings.h"
#include "package/distribution.h"
#include "support/install_sandbox.h"

namespace zelvo {
namespace {

using testing::Exists;
using testing::Mode;
using testing::ReadFile;
using testing::WriteFile;

// Defined before kShared, which is built from it; within one source file such constants are
// initialised in the order they appear.
const std::string kDeg = testing::kDegree;
const std::string kShared = "360x180" + kDeg + " Zelvo";

// The reports of failed settings steps, as the error box would show them.
std::vector<std::string> g_reports;
// A plain function has no object to write to, so the reports go into a global. Each text is copied
// into a string, so it need not outlive the call.
void Record(const char* text) {
    g_reports.push_back(text);
}

// Shared fixture for the installation tests: a program folder with the files an export needs,
// below the sandbox's root. The tests export a viewer from it, install that viewer, and then read
// the sandbox's home and system directories back.
class SaverInstallTest : public testing::InstallSandbox {
  protected:
    void SetUp() override {
        // The sandbox has to be set up first, because root is used below. The reports are global
        // and outlive a test, so they are emptied here.
        InstallSandbox::SetUp();
        g_reports.clear();
        // Keeps its trailing slash, because file names are appended to it directly.
        programDirectory = root + "/program/";
        testing::WriteFile(programDirectory + "zelvo", testing::ProgramImage());
        testing::WriteProgramFiles(root + "/program");
    }

    // Exports a viewer named `name` (".exe") for a panorama, or without one when `name` is the
    // shared name, and returns its path.
    std::string ExportViewer(const std::string& name) {
        // EXPECT_* is used in this helper because it returns a string, and ASSERT_* compiles only
        // in functions returning void.
        const std::string directory = root + "/pano";
        std::string panorama;
        // For the shared name no panorama is written and the path stays empty, which gives a
        // viewer without one.
        if (name != kShared) {
            panorama = directory + "/" + name + ".360";
            WriteFile(panorama, testing::Panorama());
        }
        // Filled by ChooseExportTarget and then used by WriteExportedViewer, so the two calls must
        // stay in this order.
        char target[kMaxPath];
        EXPECT_FALSE(
            ChooseExportTarget(panorama.c_str(), programDirectory.c_str(), target).Failed());
        EXPECT_FALSE(WriteExportedViewer((programDirectory + "zelvo").c_str(),
                                         programDirectory.c_str(), panorama.c_str(), target)
                         .Failed());
        // The buffer is local; the return type turns it into a string before it goes away.
        return target;
    }

    // Keeps the entries in their stored order, so comparing with kFive checks the order as well as
    // the names.
    static std::vector<std::string> EntryNames(const std::string& path) {
        PackageDirectory directory;
        EXPECT_EQ(ReadPackageDirectory(path.c_str(), &directory), DirectoryResult::Ok) << path;
        std::vector<std::string> names;
        for (const auto& e : directory.entries)
            names.push_back(e.name);
        return names;
    }

    // Reads the file anew on each call, so it shows what is on disk at that moment.
    std::string IniValue(const std::string& file, const std::string& section,
                         const std::string& key) {
        std::string value;
        IniDocument(ReadFile(home + "/.config/zelvo/" + file)).GetValue(section, key, &value);
        return value;
    }

    std::string programDirectory;
};

// The entries of a shared program in stored order. The link file, 360.pan, stands last, and a
// later test depends on that when it drops the final name.
const std::vector<std::string> kFive = {"ui_mask.jpg", "ui.jpg", "ui_keyboard_mask.jpg",
                                        "ui_keyboard.jpg", "360.pan"};

TEST_F(SaverInstallTest, ScreenSaverIsNamedAfterThePanoramaWithoutPrefixOrCopyNumber) {
    const std::string hall = system + "/360x180" + kDeg + " Hall.scr";
    // A known prefix is removed and the standard one put in front: "360_Hall" becomes "Hall", then
    // "360x180° Hall". The copy number goes only together with a prefix: "360x180° Hall[2]" loses
    // it, while the bare "Hall[12]" keeps it as part of the name. Backslashes separate folders
    // too, and the dot in "my.pics" does not start an extension.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\pano\\360x180" + kDeg + " Hall.exe", hall},
        {"/pano/360_Hall.exe", hall},
        {"/pano/360" + kDeg + " Hall.exe", hall},
        {"/pano/3D Hall.exe", hall},
        {"/pano/3D_Hall.exe", hall},
        {"/pano/3d_Hall.exe", hall},
        {"/pano/360x180" + kDeg + " Hall[2].exe", hall},
        {"/pano/360X180" + kDeg + " Hall.exe", hall},
        // Names made on Windows: the degree sign as one byte.
        {"/pano/360x180\xB0 Hall.exe", hall},
        {"/pano/360\xB0 Hall.exe", hall},
        {"/pano/Hall[12].exe", system + "/360x180" + kDeg + " Hall[12].scr"},
        {"/pano/360x180" + kDeg + " Zelvo.exe", system + "/" + kShared + ".scr"},
        {"/pano/my.pics/Hall", hall},
        {"Hall.exe", hall},
    };
    for (const auto& [viewer, expected] : cases) {
        char systemDirectory[kMaxPath];
        char saverPath[kMaxPath];
        // ASSERT stops here on failure, so the buffers are not read without having been filled.
        ASSERT_TRUE(ScreenSaverPath(viewer.c_str(), systemDirectory, saverPath)) << viewer;
        EXPECT_EQ(systemDirectory, system);
        EXPECT_EQ(saverPath, expected) << viewer;
    }
    char systemDirectory[kMaxPath];
    char saverPath[kMaxPath];
    // A name of 300 letters does not fit and has to be refused, not cut short.
    const std::string longName = "/pano/" + std::string(300, 'a') + ".exe";
    EXPECT_FALSE(ScreenSaverPath(longName.c_str(), systemDirectory, saverPath));
}

TEST_F(SaverInstallTest, InstallWritesTheCopiesTheSettingsAndTheLauncher) {
    const std::string viewer = ExportViewer("360x180" + kDeg + " Hall");
    // The installation has to make the system directory itself.
    ASSERT_FALSE(Exists(system));
    ASSERT_EQ(InstallViewerAsScreenSaver(viewer.c_str(), Record), 0);
    // The message is evaluated only when the check fails, which means there is a report, so
    // front() is valid there.
    EXPECT_TRUE(g_reports.empty()) << g_reports.front();

    const std::string saver = system + "/360x180" + kDeg + " Hall.scr";
    const std::string sharedSaver = system + "/" + kShared + ".scr";
    const std::string sharedViewer = system + "/" + kShared + ".exe";
    // The panorama's own screen saver is an exact copy of the viewer. The two shared programs are
    // new files, so they are checked by their entries.
    EXPECT_EQ(ReadFile(saver), ReadFile(viewer));
    EXPECT_EQ(EntryNames(sharedSaver), kFive);
    EXPECT_EQ(EntryNames(sharedViewer), kFive);
    for (const std::string& program : {saver, sharedSaver, sharedViewer})
        EXPECT_EQ(Mode(program), 0755) << program;
    // The three programs and nothing else.
    EXPECT_EQ(testing::Listing(system).size(), 3u) << "a temporary file was left behind";

    // The shared screen saver is registered, never the panorama's own one.
    EXPECT_EQ(IniValue("System.ini", "boot", "SCRNSAVE.EXE"), sharedSaver);
    EXPECT_EQ(IniValue("registry.ini", "Control Panel\\Desktop", "SCRNSAVE.EXE"), sharedSaver);
    EXPECT_EQ(IniValue("registry.ini", "Control Panel\\Desktop", "ScreenSaveActive"), "1");
    // The policy section was absent before, and installing must not create it.
    EXPECT_FALSE(IniDocument(ReadFile(home + "/.config/zelvo/registry.ini"))
                     .HasSection("Software\\Policies\\Microsoft\\Windows\\Control Panel\\Desktop"));
    // No ~/.xscreensaver here: none is made.
    EXPECT_FALSE(Exists(home + "/.xscreensaver"));

    const std::string launcher = home + "/Desktop/" + kShared + ".desktop";
    EXPECT_EQ(Mode(launcher), 0755);
    const std::string text = ReadFile(launcher);
    // The line breaks on both sides pin the whole line. The program's path is quoted because its
    // name contains a space; the Path line carries no quotes.
    EXPECT_NE(text.find("\nExec=\"" + sharedViewer + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=" + system + "\n"), std::string::npos) << text;
}

TEST_F(SaverInstallTest, ThePolicyKeyIsWrittenOnlyWhereItExists) {
    const std::string policy = "Software\\Policies\\Microsoft\\Windows\\Control Panel\\Desktop";
    // A comment, a foreign key, a blank line and an unrelated section, each of which has to
    // survive the rewrite.
    const std::string before =
        "; kept as it is\n[" + policy + "]\nOther=value\n\n[Unrelated]\nA=b\n";
    WriteFile(home + "/.config/zelvo/registry.ini", before);
    ASSERT_EQ(InstallViewerAsScreenSaver(ExportViewer("Hall").c_str(), Record), 0);
    const std::string sharedSaver = system + "/" + kShared + ".scr";
    EXPECT_EQ(IniValue("registry.ini", policy, "SCRNSAVE.EXE"), sharedSaver);
    EXPECT_EQ(IniValue("registry.ini", policy, "ScreenSaveActive"), "1");
    EXPECT_EQ(IniValue("registry.ini", policy, "Other"), "value");
    // The ordinary section is written as well, not replaced by the policy one.
    EXPECT_EQ(IniValue("registry.ini", "Control Panel\\Desktop", "SCRNSAVE.EXE"), sharedSaver);
    const std::string after = ReadFile(home + "/.config/zelvo/registry.ini");
    // rfind from position 0 tests whether the text starts with this, so the new keys have to come
    // after the existing one in the section.
    EXPECT_EQ(after.rfind("; kept as it is\n[" + policy + "]\nOther=value\n", 0), 0u) << after;
    // The blank line still stands directly before the next section, so the new keys were not put
    // between them.
    EXPECT_NE(after.find("\n\n[Unrelated]\nA=b\n"), std::string::npos) << after;
}

TEST_F(SaverInstallTest, XScreenSaverGetsTheSharedScreenSaverOnceHoweverOftenOneInstalls) {
    // The last program is switched off by its leading "-" but still takes up a number in the list.
    const std::string preferences =
        "# XScreenSaver Preferences File\n"
        "mode:\t\trandom\n"
        "selected:\t-1\n"
        "programs:\t\t\t\t\t\t\t\t      \\\n"
        "\t\t\t\tmaze -root\t\t\t\t    \\n\\\n"
        "-  GL: \t\t\t\tgears -root\t\t\t\t    \\n\\\n"
        "\n";
    const std::string file = home + "/.xscreensaver";
    WriteFile(file, preferences);
    // Narrow permissions, so the check at the end shows whether rewriting the file kept them.
    chmod(file.c_str(), 0600);
    // Two different panoramas and then the first again: three installations that may leave only
    // one entry.
    for (const char* name : {"Hall", "Garden", "Hall"})
        ASSERT_EQ(InstallViewerAsScreenSaver(ExportViewer(name).c_str(), Record), 0);
    EXPECT_TRUE(g_reports.empty());

    // Quoted for the shell, because the shared name contains a space.
    const std::string command = "'" + system + "/" + kShared + ".scr' -root";
    const std::string after = ReadFile(file);
    // Programs are numbered from 0: maze is 0, gears is 1 and the new entry is 2, hence "selected:
    // 2". The mode turns from random to one so that this entry is the one shown. The other lines
    // have to match to the byte, tabs included.
    EXPECT_EQ(after,
              "# XScreenSaver Preferences File\n"
              "mode:\t\tone\n"
              "selected:\t2\n"
              "programs:\t\t\t\t\t\t\t\t      \\\n"
              "\t\t\t\tmaze -root\t\t\t\t    \\n\\\n"
              "-  GL: \t\t\t\tgears -root\t\t\t\t    \\n\\\n"
              "  GL: \t\"" +
                  kShared + "\"  " + command +
                  "\t\\n\\\n"
                  "\n");
    EXPECT_EQ(Mode(file), 0600);
}

TEST_F(SaverInstallTest, TheSharedViewerInstalledIsTheSharedScreenSaverItself) {
    // The shared name already leads to the shared screen saver's path, so the first copy and the
    // shared one would be the same file.
    const std::string viewer = ExportViewer(kShared);
    ASSERT_EQ(EntryNames(viewer), kFive);
    ASSERT_EQ(InstallViewerAsScreenSaver(viewer.c_str(), Record), 0);
    // The copy is the shared screen saver: no second copy is made from it, and the shared viewer
    // is that file without its last entry, the link file.
    EXPECT_EQ(ReadFile(system + "/" + kShared + ".scr"), ReadFile(viewer));
    // The full list without its final name leaves the four UI images.
    EXPECT_EQ(EntryNames(system + "/" + kShared + ".exe"),
              std::vector<std::string>(kFive.begin(), kFive.end() - 1));
}

TEST_F(SaverInstallTest, OnlyTheProgramsOwnScreenSaverCountsAsInstalled) {
    // The module path belongs to the whole process, so it is kept here and put back at the end for
    // the tests that follow.
    const std::string savedModule = ModulePath();
    const std::string viewer = ExportViewer("Hall");
    const std::string other = ExportViewer("Garden");
    // Makes the test process pass for the Hall viewer, as the check works out the screen saver to
    // look for from the module path.
    SetModulePath(viewer.c_str());
    EXPECT_FALSE(IsInstalledAsScreenSaver());
    // Installing Garden makes Garden's own screen saver and the shared one, but none for Hall.
    ASSERT_EQ(InstallViewerAsScreenSaver(other.c_str(), Record), 0);
    EXPECT_TRUE(Exists(system + "/" + kShared + ".scr"));
    EXPECT_FALSE(IsInstalledAsScreenSaver()) << "the shared screen saver does not count";
    ASSERT_EQ(InstallViewerAsScreenSaver(viewer.c_str(), Record), 0);
    EXPECT_TRUE(IsInstalledAsScreenSaver());
    SetModulePath(savedModule.c_str());
}

TEST_F(SaverInstallTest, AViewerThatCannotBeReadOrCopiedFailsAndWritesNothing) {
    // The viewer to copy does not exist, so the installation fails before anything lands in the
    // system directory.
    EXPECT_EQ(InstallViewerAsScreenSaver((root + "/missing.exe").c_str(), Record), -1);
    EXPECT_TRUE(testing::Listing(system).empty());
    // The system directory cannot be made: a file stands where it should be.
    WriteFile(system, "not a folder");
    EXPECT_EQ(InstallViewerAsScreenSaver(ExportViewer("Hall").c_str(), Record), -1);
    // The settings come after the copies, so a failed copy leaves them unwritten.
    EXPECT_FALSE(Exists(home + "/.config/zelvo/registry.ini"));
}

TEST_F(SaverInstallTest, FailedSettingsStepsAreReportedAndTheInstallStillCounts) {
    // A viewer without a Package: its copy works, the shared copies cannot be made, so the
    // shared screen saver to register does not exist.
    const std::string plain = root + "/pano/Hall.exe";
    // The bare program image, with nothing appended to it.
    WriteFile(plain, testing::ProgramImage());
    // The result tells only whether the viewer's own copy was made; later failures go to the
    // reports.
    ASSERT_EQ(InstallViewerAsScreenSaver(plain.c_str(), Record), 0);
    EXPECT_TRUE(Exists(system + "/360x180" + kDeg + " Hall.scr"));
    EXPECT_FALSE(Exists(system + "/" + kShared + ".scr"));
    // Exactly one report, although both the shared screen saver and the shared viewer are missing.
    EXPECT_EQ(g_reports, std::vector<std::string>{std::strerror(ENOENT)});

    // The settings folder cannot be made: the registry write is reported.
    g_reports.clear();
    WriteFile(home + "/.config/zelvo", "not a folder");
    // Garden is a complete viewer, so its shared copies can be made and the report has to come
    // from the settings. ENOTDIR arises because a file stands where the path needs a folder.
    ASSERT_EQ(InstallViewerAsScreenSaver(ExportViewer("Garden").c_str(), Record), 0);
    EXPECT_EQ(g_reports, std::vector<std::string>{std::strerror(ENOTDIR)});
}

// Runs ExecScreenSaverSettings in a child; its exit status, 99 when nothing could be started.
int RunSettingsInChild() {
    // A successful start replaces the calling process, so it has to happen in a child or the test
    // program itself would be gone.
    const pid_t child = fork();
    if (child == 0) {
        ExecScreenSaverSettings();
        // Reached only when nothing could be started. _exit leaves out the exit handlers and the
        // output buffers inherited from the test program, which would otherwise run or be written
        // twice.
        _exit(99);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which no exit status can equal, as those run from 0 to
    // 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SaverInstallTest, TheSettingsProgramReplacesTheViewerOrCannotBeStarted) {
    const std::string bin = root + "/bin";
    // Writes its own path to a file, so the test can tell which program was started. It calls no
    // program that would have to be found on the search path.
    const std::string script = "#!/bin/sh\necho \"$0\" > \"" + root + "/started\"\nexit 0\n";
    WriteFile(bin + "/chosen settings", script);
    WriteFile(bin + "/xscreensaver-demo", script);
    chmod((bin + "/chosen settings").c_str(), 0755);
    chmod((bin + "/xscreensaver-demo").c_str(), 0755);
    // Only this folder is searched, so a settings program installed on the machine cannot take
    // part. It has no xscreensaver-settings, which forces the step to xscreensaver-demo.
    Set("PATH", bin);

    // $ZELVO_SAVER_SETTINGS first, a name with a space taken as one program.
    Set("ZELVO_SAVER_SETTINGS", bin + "/chosen settings");
    EXPECT_EQ(RunSettingsInChild(), 0);
    EXPECT_EQ(ReadFile(root + "/started"), bin + "/chosen settings\n");

    // Else xscreensaver-settings, else xscreensaver-demo, along the search path.
    Unset("ZELVO_SAVER_SETTINGS");
    EXPECT_EQ(RunSettingsInChild(), 0);
    // The script overwrites the file on each run, so this is the second start and not the first.
    EXPECT_NE(ReadFile(root + "/started").find("xscreensaver-demo"), std::string::npos);

    // None of them: nothing is started and the viewer goes on.
    Set("ZELVO_SAVER_SETTINGS", bin + "/no such program");
    // xscreensaver-demo is still on the search path, so 99 also shows that a chosen program that
    // cannot be started is not replaced by the others.
    EXPECT_EQ(RunSettingsInChild(), 99);
}

}  // namespace
}  // namespace zelvo
