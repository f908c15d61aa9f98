// The desktop's places and settings files: where things go, INI edits that keep every other
// line, the programs list of ~/.xscreensaver, the launcher text, and replacement of files
// only when the new one is whole.
#include "package/desktop_settings.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "package/distribution.h"  // KeepTargetOutOfReadOnlyFolders
#include "support/install_sandbox.h"

namespace zelvo {
namespace {

using testing::Exists;
using testing::Listing;
using testing::Mode;
using testing::ReadFile;
using testing::WriteFile;

// Defined before kLabel, which reads it while it is built: objects at namespace scope in one file
// are made from top to bottom. kCommand and kEntryLine further down rely on the same order.
const std::string kDeg = testing::kDegree;
const std::string kLabel = "360x180" + kDeg + " Zelvo";

// The base class supplies home, root and system as well as Set and Unset. gtest makes a new
// fixture object for each test, so the paths a test writes are reached through these members and
// not through constants.
class DesktopSettingsTest : public testing::InstallSandbox {};

TEST_F(DesktopSettingsTest, PlacesFollowTheEnvironment) {
    EXPECT_EQ(SystemDirectory(), system);
    Unset("ZELVO_SYSTEM_DIR");
    EXPECT_EQ(SystemDirectory(), home + "/.local/share/zelvo");
    // A relative XDG_DATA_HOME counts as not set, so the answer is the same default under home as
    // after the Unset below.
    Set("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(SystemDirectory(), home + "/.local/share/zelvo");
    Unset("XDG_DATA_HOME");
    EXPECT_EQ(SystemDirectory(), home + "/.local/share/zelvo");
    // Unlike XDG_DATA_HOME, a relative ZELVO_SYSTEM_DIR is accepted. It is resolved against the
    // current folder and loses its closing slash: "rel/" seen from root gives root + "/rel". The
    // chdir therefore has to come before the check.
    Set("ZELVO_SYSTEM_DIR", "rel/");
    ASSERT_EQ(chdir(root.c_str()), 0);
    EXPECT_EQ(SystemDirectory(), root + "/rel");

    EXPECT_EQ(SettingsDirectory(), home + "/.config/zelvo");
    Unset("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsDirectory(), home + "/.config/zelvo");

    // Checked before user-dirs.dirs is written, so this is the fallback without an entry.
    EXPECT_EQ(DesktopDirectory(), home + "/Desktop");
    // The wanted key stands behind a comment and another key, so both have to be passed over. In
    // the value $HOME is expanded and the escaped quote loses its backslash.
    WriteFile(home + "/.config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
              "XDG_DESKTOP_DIR=\"$HOME/Schreib\\\"tisch\"\n");
    EXPECT_EQ(DesktopDirectory(), home + "/Schreib\"tisch");
    // An absolute path is taken as it stands, with no home put before it.
    WriteFile(home + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk\"\n");
    EXPECT_EQ(DesktopDirectory(), "/srv/desk");
    // A value without its quotes is not accepted, and the result is the default again, not the
    // "/srv/desk" of the earlier file.
    WriteFile(home + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=unquoted\n");
    EXPECT_EQ(DesktopDirectory(), home + "/Desktop");
}

TEST_F(DesktopSettingsTest, PicturesFollowUserDirsAndViewersGoIntoTheirZelvoFolder) {
    EXPECT_EQ(PicturesDirectory(), home + "/Pictures");
    EXPECT_EQ(SavedViewersDirectory(), home + "/Pictures/Zelvo");
    // Both keys are in one file so that each function has to pick its own; the desktop is asked
    // once more at the end to show that the pictures entry does not leak into it.
    WriteFile(home + "/.config/user-dirs.dirs",
              "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(PicturesDirectory(), home + "/Bilder");
    EXPECT_EQ(SavedViewersDirectory(), home + "/Bilder/Zelvo");
    EXPECT_EQ(DesktopDirectory(), home + "/Desktop");
}

TEST_F(DesktopSettingsTest, TheInstallationIsKnownFromTheProgramsFolder) {
    struct Case {
        std::string programDirectory, prefix, demo;
        std::vector<std::string> owned;
    };
    // A program counts as installed when its folder ends in exactly lib/zelvo, with or without a
    // closing slash; what stands before that is the prefix, so "/stage/usr/local/lib/zelvo" gives
    // "/stage/usr/local". "/opt/lib/zelvo-old/" only begins alike and gives none. With no prefix
    // the demo lies beside the program and no folder belongs to the installation.
    const std::vector<Case> cases = {
        {"/usr/lib/zelvo/",
         "/usr",
         "/usr/share/zelvo/demo",
         {"/usr/bin", "/usr/lib", "/usr/share"}},
        {"/stage/usr/local/lib/zelvo",
         "/stage/usr/local",
         "/stage/usr/local/share/zelvo/demo",
         {"/stage/usr/local/bin", "/stage/usr/local/lib", "/stage/usr/local/share"}},
        {"/home/me/zelvo/build/bin/", "", "/home/me/zelvo/build/bin/demo", {}},
        {"/opt/lib/zelvo-old/", "", "/opt/lib/zelvo-old/demo", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InstallationPrefix(c.programDirectory), c.prefix) << c.programDirectory;
        EXPECT_EQ(DemoDirectory(c.programDirectory), c.demo) << c.programDirectory;
        EXPECT_EQ(InstallationFolders(c.programDirectory), c.owned) << c.programDirectory;
    }
}

TEST_F(DesktopSettingsTest, AnExportIntoTheInstallationGoesIntoThePictures) {
    // An installation of its own: the program's folder, the demo among its data.
    const std::string prefix = root + "/usr";
    const std::string demo = prefix + "/share/zelvo/demo";
    ASSERT_EQ(MakeDirectories(prefix + "/lib/zelvo"), 0);
    ASSERT_EQ(MakeDirectories(demo), 0);
    ASSERT_EQ(MakeDirectories(root + "/mine"), 0);
    const std::string program = prefix + "/lib/zelvo/";
    // Both input and output: the call reads the wanted path from this buffer and writes the new
    // one over it, so each step below fills it again first.
    char target[kMaxPath];

    std::snprintf(target, sizeof target, "%s/360_Hall.exe", demo.c_str());
    std::string moved;
    ASSERT_FALSE(KeepTargetOutOfReadOnlyFolders(program.c_str(), target, &moved).Failed());
    EXPECT_EQ(std::string(target), home + "/Pictures/Zelvo/360_Hall.exe");
    // The reason names the folder that was refused, not the file.
    EXPECT_EQ(moved, demo + " belongs to the installation");
    EXPECT_TRUE(Exists(home + "/Pictures/Zelvo"));

    // A name without its folder is in the current one.
    ASSERT_EQ(chdir(demo.c_str()), 0);
    std::snprintf(target, sizeof target, "360_Hall.exe");
    ASSERT_FALSE(KeepTargetOutOfReadOnlyFolders(program.c_str(), target, &moved).Failed());
    EXPECT_EQ(std::string(target), home + "/Pictures/Zelvo/360_Hall.exe");

    // The user's own folder keeps the viewer; so does every folder of a program not installed.
    for (const std::string& owner : {program, root + "/mine/"}) {
        std::snprintf(target, sizeof target, "%s/mine/Hall.exe", root.c_str());
        ASSERT_FALSE(KeepTargetOutOfReadOnlyFolders(owner.c_str(), target, &moved).Failed());
        EXPECT_EQ(std::string(target), root + "/mine/Hall.exe");
        // The string still holds text from the calls above, so this also shows that a call which
        // moves nothing clears it.
        EXPECT_EQ(moved, "");
    }

    // Pictures that cannot be made: "Unable to write" with the path it would have taken.
    WriteFile(home + "/file", "a file, not a folder");
    WriteFile(home + "/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/file/Pictures\"\n");
    std::snprintf(target, sizeof target, "%s/360_Hall.exe", demo.c_str());
    const ExportFailure failure = KeepTargetOutOfReadOnlyFolders(program.c_str(), target, &moved);
    ASSERT_TRUE(failure.Failed());
    EXPECT_STREQ(failure.caption, kUnableToWrite);
    EXPECT_EQ(failure.text, home + "/file/Pictures/Zelvo/360_Hall.exe");
}

TEST_F(DesktopSettingsTest, IniValuesReplaceTheirLineOrJoinTheirSection) {
    struct Case {
        std::string before, section, key, value, after;
    };
    // Sections and keys match whatever their case, and the replaced line takes the caller's
    // spelling without spaces around "=". A new key goes after the section's last filled line,
    // before the empty one that parts it from the next. A missing final newline stays missing
    // unless a section has to be added after it, and CRLF endings are kept.
    const std::vector<Case> cases = {
        {"", "boot", "SCRNSAVE.EXE", "/s/a.scr", "[boot]\nSCRNSAVE.EXE=/s/a.scr\n"},
        {"; comment\n[Boot]\nshell=x\nscrnsave.exe = old\n\n[drivers]\nwave=y\n", "boot",
         "SCRNSAVE.EXE", "/s/a.scr",
         "; comment\n[Boot]\nshell=x\nSCRNSAVE.EXE=/s/a.scr\n\n[drivers]\nwave=y\n"},
        {"[boot]\nshell=x\n\n[drivers]\nwave=y", "boot", "SCRNSAVE.EXE", "v",
         "[boot]\nshell=x\nSCRNSAVE.EXE=v\n\n[drivers]\nwave=y"},
        {"[drivers]\nwave=y", "boot", "k", "v", "[drivers]\nwave=y\n\n[boot]\nk=v\n"},
        {"[boot]\r\nSCRNSAVE.EXE=old\r\nshell=x\r\n", "boot", "SCRNSAVE.EXE", "v",
         "[boot]\r\nSCRNSAVE.EXE=v\r\nshell=x\r\n"},
    };
    for (const Case& c : cases) {
        IniDocument document(c.before);
        document.SetValue(c.section, c.key, c.value);
        EXPECT_EQ(document.Text(), c.after) << c.before;
        // Read back from the same document, so that the edit is also visible to the parser and not
        // only in the text.
        std::string value;
        EXPECT_TRUE(document.GetValue(c.section, c.key, &value));
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(DesktopSettingsTest, IniFilesAreMadeWhenNeededAndPolicySectionsOnlyWhereTheyExist) {
    const std::string file = home + "/.config/zelvo/registry.ini";
    // The last argument asks for an existing section. Without one the call reports ENOENT and must
    // not create the file on the way.
    EXPECT_EQ(WriteIniValues(file, "Policy", {{"A", "1"}}, true), ENOENT);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(WriteIniValues(file, "Control Panel\\Desktop", {{"A", "1"}, {"B", "2"}}, false), 0);
    EXPECT_EQ(ReadFile(file), "[Control Panel\\Desktop]\nA=1\nB=2\n");
    EXPECT_EQ(Mode(file), 0644);
    // A line break in a value would start a line of its own in the file, so the value is refused.
    // The listing after it shows that neither the good write nor the refused one left a temporary
    // behind.
    EXPECT_EQ(WriteIniValues(file, "Control Panel\\Desktop", {{"A", "two\nlines"}}, false), EINVAL);
    EXPECT_EQ(Listing(home + "/.config/zelvo"), std::vector<std::string>{"registry.ini"});
}

// A ~/.xscreensaver as xscreensaver-settings writes it: tabs, disabled and GL programs, one
// command wrapped over two lines, and the empty line that ends the list.
const std::string kPreferences =
    "# XScreenSaver Preferences File\n"
    "# Written by xscreensaver-settings 6.06 for tester on Sat Jan  1 00:00:00 2022.\n"
    "\n"
    "timeout:\t0:10:00\n"
    "mode:\t\trandom\n"
    "selected:\t-1\n"
    "\n"
    "programs:\t\t\t\t\t\t\t\t      \\\n"
    "\t\t\t\tmaze -root\t\t\t\t    \\n\\\n"
    "  GL: \t\t\t\tsuperquadrics -root\t\t\t    \\n\\\n"
    "-\t\t\t\txmatrix -root\t\t\t\t    \\n\\\n"
    "\t\t\t\tattraction -root -mode lines -radius 300   \\\n"
    "\t\t\t\t  -orbit -vmult 0.5\t\t\t    \\n\\\n"
    "-  GL: \t\t\t\tgears -root\t\t\t\t    \\n\\\n"
    "\n"
    "\n"
    "pointerHysteresis:\t10\n";

// The path is in single quotes because the file name contains a space, which would otherwise split
// the command in two.
const std::string kCommand =
    "'/home/tester/.local/share/zelvo/360x180" + kDeg + " Zelvo.scr' -root";
// In the file the line ends with a tab, a backslash and n, then a backslash before the real
// newline: the first pair ends the program's entry, the last backslash carries the list on to the
// next line.
const std::string kEntryLine = "  GL: \t\"" + kLabel + "\"  " + kCommand + "\t\\n\\\n";

// Changes the first match only. A text that is not found fails the test by name and comes back
// unchanged, since replace() would throw at npos.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST_F(DesktopSettingsTest, OurProgramJoinsTheListOnceAndIsSelected) {
    EXPECT_EQ(XScreenSaverCommand("/home/tester/.local/share/zelvo/360x180" + kDeg + " Zelvo.scr"),
              kCommand);
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting opened again.
    EXPECT_EQ(XScreenSaverCommand("/it's/a.scr"), "'/it'\\''s/a.scr' -root");
    // A line break cannot be carried in the list, and an empty command says so.
    EXPECT_EQ(XScreenSaverCommand("/two\nlines.scr"), "");

    // Added after the last program, selected by its index (five programs come before it); every
    // other line byte for byte.
    std::string expected = Replaced(kPreferences, "mode:\t\trandom\n", "mode:\t\tone\n");
    // Disabled programs count and a wrapped one counts once: maze 0, superquadrics 1, xmatrix 2,
    // attraction 3, gears 4, so ours is 5.
    expected = Replaced(expected, "selected:\t-1\n", "selected:\t5\n");
    expected = Replaced(expected, "gears -root\t\t\t\t    \\n\\\n",
                        "gears -root\t\t\t\t    \\n\\\n" + kEntryLine);
    const std::string once = SelectXScreenSaverProgram(kPreferences, kCommand, kLabel);
    EXPECT_EQ(once, expected);
    // However often one installs, the entry is there once.
    EXPECT_EQ(SelectXScreenSaverProgram(once, kCommand, kLabel), once);

    // Switched off by the user, it is switched on again where it stands, and selected.
    const std::string disabled =
        Replaced(Replaced(kPreferences, "\t\t\t\tmaze -root\t\t\t\t    \\n\\\n",
                          "\t\t\t\tmaze -root\t\t\t\t    \\n\\\n-  GL: \"" + kLabel + "\"\t" +
                              kCommand + "  \\n\\\n"),
                 "selected:\t-1\n", "selected:\t0\n");
    // The "-" becomes a space, so the columns stay where they are, and the entry keeps its own
    // spacing instead of being rewritten as kEntryLine. It stands second, after maze, hence index
    // 1.
    const std::string enabled = SelectXScreenSaverProgram(disabled, kCommand, kLabel);
    EXPECT_EQ(enabled,
              Replaced(Replaced(Replaced(disabled, "-  GL: \"" + kLabel, "   GL: \"" + kLabel),
                                "selected:\t0\n", "selected:\t1\n"),
                       "mode:\t\trandom\n", "mode:\t\tone\n"));
}

TEST_F(DesktopSettingsTest, ListsOfOtherShapesGetTheEntryWithoutLosingAProgram) {
    struct Case {
        std::string before, after;
    };
    // The index follows from the programs before ours: 0 in a new or empty list, 1 after maze. In
    // the one-line list our entry comes last and is closed by a plain newline, so the five final
    // characters of kEntryLine (tab, backslash, n, backslash, newline) are cut off.
    const std::vector<Case> cases = {
        // No list at all: one with our program only.
        {"timeout: 0:10:00\n",
         "timeout: 0:10:00\nprograms:\t\\\n" + kEntryLine + "\nselected:\t0\nmode:\t\tone\n"},
        // A list on one line: it goes on, with ours after it.
        {"mode: one\nselected: 0\nprograms: maze -root\n",
         "mode: one\nselected: 1\nprograms: maze -root \\n\\\n" +
             kEntryLine.substr(0, kEntryLine.size() - 5) + "\n"},
        // An empty list written by hand.
        {"programs: \\\n\nmode: one\nselected: 3\n",
         "programs: \\\n" + kEntryLine + "\nmode: one\nselected: 0\n"},
    };
    for (const Case& c : cases) {
        const std::string after = SelectXScreenSaverProgram(c.before, kCommand, kLabel);
        EXPECT_EQ(after, c.after) << c.before;
        // A second run has to recognise the entry in each shape, also where it ends without the
        // usual terminator.
        EXPECT_EQ(SelectXScreenSaverProgram(after, kCommand, kLabel), after) << c.before;
    }
}

TEST_F(DesktopSettingsTest, LauncherQuotesThePathsForTheDesktop) {
    const std::string text = LauncherText(kLabel, "/s d/360x180" + kDeg + " Zelvo.exe", "/s d");
    // Exec is quoted because of the space in the path, whereas Path is a plain string value and
    // takes the space as it is.
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + kLabel +
                        "\nExec=\"/s d/360x180" + kDeg +
                        " Zelvo.exe\"\nPath=/s d\nTerminal=false\n");
    // '"', '`', '$' and '\' escaped inside the quotes, the backslashes once more for the string
    // value, '%' doubled.
    EXPECT_NE(LauncherText(kLabel, "/a\"b`c$d\\e%f", "/w\\x")
                  .find("Exec=\"/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f\"\nPath=/w\\\\x\n"),
              std::string::npos);
    // Paths a launcher cannot express give an empty text: a line break would start a new key, and
    // the desktop entry format does not allow "=" in the program's path.
    EXPECT_EQ(LauncherText(kLabel, "/a\nb", "/w"), "");
    EXPECT_EQ(LauncherText(kLabel, "/a=b", "/w"), "");
}

TEST_F(DesktopSettingsTest, FilesAreReplacedWholeOrNotAtAll) {
    // Through a link the file it names is updated and the link stays.
    const std::string real = root + "/dotfiles/xscreensaver";
    WriteFile(real, "old");
    // Differs from the 0644 passed below, so the mode check shows that the existing file's
    // permissions win over the argument.
    chmod(real.c_str(), 0600);
    std::filesystem::create_symlink(real, home + "/.xscreensaver");
    EXPECT_EQ(WriteSettingsFile(home + "/.xscreensaver", "new", 0644), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(home + "/.xscreensaver"));
    EXPECT_EQ(ReadFile(real), "new");
    EXPECT_EQ(Mode(real), 0600);
    // The folder of the real file is listed because that is where a forgotten temporary would lie
    // if it was made next to the file it replaces.
    EXPECT_EQ(Listing(root + "/dotfiles"), std::vector<std::string>{"xscreensaver"});

    // A copy that cannot be read leaves the earlier file alone and no temporary one.
    WriteFile(root + "/out/target", "earlier");
    EXPECT_NE(CopyFileAtomically(root + "/missing", root + "/out/target", 0755), 0);
    // On Linux a folder can be opened for reading but not read, so this failure can come later
    // than that of the missing file.
    EXPECT_NE(CopyFileAtomically(root + "/out", root + "/out/target", 0755), 0);  // a folder
    EXPECT_EQ(ReadFile(root + "/out/target"), "earlier");
    EXPECT_EQ(Listing(root + "/out"), std::vector<std::string>{"target"});

    {
        // The inner block ends the object's life without a Commit, and its destructor has to
        // remove the half-written temporary. The listing must therefore come after the closing
        // brace.
        PendingFile pending(root + "/out/target");
        ASSERT_EQ(pending.error(), 0);
        WriteFile(pending.path(), "half");
    }  // never committed
    EXPECT_EQ(Listing(root + "/out"), std::vector<std::string>{"target"});
}

}  // namespace
}  // namespace zelvo
