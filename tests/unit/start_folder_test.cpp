// The folder a viewer started on a file works in: the file's own, entered before anything is
// read, with only the file's name left to open; a path of any length, names with ':' and '\\'
// (ordinary characters here), and the refusals that leave the current folder as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "app/run_mode.h"
#include "support/scratch_folder.h"

namespace zelvo {
namespace {

std::string CurrentFolder() {
    char here[PATH_MAX];
    return getcwd(here, sizeof here) ? here : "";
}

TEST(StartFolder, TheFileIsOpenedFromItsOwnFolder) {
    testing::ScratchFolder scratch("start-folder", testing::ScratchFolder::Enter::Yes);
    const std::string root = CurrentFolder();
    std::string deep = "tour";
    for (int i = 0; i < 8; ++i)
        deep += "/a folder with a long name " + std::to_string(i);
    std::filesystem::create_directories(deep);
    std::filesystem::create_directories("10:30 \\ walk");
    struct Case {
        std::string argument;
        std::string folder;  // where the viewer works, relative to the scratch folder
        std::string name;    // what it opens there
    };
    const Case cases[] = {
        {"hall.360", "", "hall.360"},
        {"tour/360.pan", "/tour", "360.pan"},
        {root + "/tour/360_Hall.360", "/tour", "360_Hall.360"},
        {deep + "/360_Hall.360", "/" + deep, "360_Hall.360"},
        {"10:30 \\ walk/10:30.360", "/10:30 \\ walk", "10:30.360"},
        {"tour", "", "tour"},  // a folder stays what it is
    };
    for (const Case& c : cases) {
        ASSERT_EQ(chdir(root.c_str()), 0);
        std::string name, error;
        ASSERT_TRUE(EnterFolderOf(c.argument.c_str(), &name, &error)) << c.argument << ": " << error;
        EXPECT_EQ(CurrentFolder(), root + c.folder) << c.argument;
        EXPECT_EQ(name, c.name) << c.argument;
    }
    ASSERT_EQ(chdir(root.c_str()), 0);
}

TEST(StartFolder, WhatCannotBeOpenedSaysWhyAndStaysPut) {
    testing::ScratchFolder scratch("start-folder", testing::ScratchFolder::Enter::Yes);
    const std::string root = CurrentFolder();
    struct Case {
        std::string argument;
        const char* reason;
    };
    const Case cases[] = {
        {"missing/hall.360", "the folder missing cannot be entered (No such file or directory)"},
        {"tour/" + std::string(260, 'n') + ".360", "the name is longer than 259 bytes"},
    };
    for (const Case& c : cases) {
        std::string name = "unchanged", error;
        EXPECT_FALSE(EnterFolderOf(c.argument.c_str(), &name, &error)) << c.argument;
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(name, "unchanged");
        EXPECT_EQ(CurrentFolder(), root);
    }
}

}  // namespace
}  // namespace zelvo
