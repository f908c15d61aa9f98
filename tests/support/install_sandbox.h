// A home of its own for the tests of the viewer export and the screen-saver installation: a
// temporary folder with HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and ZELVO_SYSTEM_DIR pointed into
// it, message boxes printed instead of shown, and the current directory put back afterwards
// (the export changes it). Also the real files these tests work on: a program image with the
// Package marker, the five files an export takes from the program's directory, and a ".360"
// panorama made of real JPEG faces.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "package/package.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "support/scratch_folder.h"

namespace zelvo::testing {

inline constexpr const char* kDegree = "\xC2\xB0";

// Writes bytes to a file, creating its folder.
inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Permission bits of a file, -1 when it does not exist.
inline int Mode(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The names in a folder, sorted, hidden ones included (a left-over temporary file shows).
inline std::vector<std::string> Listing(const std::string& directory) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(directory))
        return names;
    for (const auto& item : std::filesystem::directory_iterator(directory))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A small baseline JPEG of one colour.
inline std::string Jpeg(uint8_t r, uint8_t g, uint8_t b, int side = 16) {
    std::vector<uint8_t> rgb(static_cast<size_t>(side * side * 3));
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    std::vector<uint8_t> out;
    EXPECT_TRUE(jpeg::EncodeRgb(rgb.data(), side, side, side * 3, 90, &out));
    return std::string(out.begin(), out.end());
}

// A program image: ELF-looking bytes around the marker with "00000000", as a program without
// a Package carries it. The marker is put together at run time so that the test program itself
// does not hold a second copy of it.
inline std::string ProgramImage() {
    char marker[kMarkerTextLength];
    MarkerText(marker);
    std::string image =
        "\x7F"
        "ELF";
    image += std::string(1000, '\x11');
    image += std::string(marker, kMarkerTextLength) + "00000000" + std::string(1, '\0');
    image += std::string(3000, '\x22');
    return image;
}

// The five files of a program's directory, with their contents by name.
inline std::map<std::string, std::string> WriteProgramFiles(const std::string& directory) {
    std::map<std::string, std::string> files = {
        {"ui_mask.jpg", Jpeg(255, 255, 255)},
        {"ui.jpg", Jpeg(200, 30, 30)},
        {"ui_keyboard_mask.jpg", Jpeg(250, 250, 250)},
        {"ui_keyboard.jpg", Jpeg(30, 30, 200)},
        {"360.pan", ""},
    };
    for (const auto& [name, bytes] : files)
        WriteFile(directory + "/" + name, bytes);
    return files;
}

// A real ".360" cube panorama of six one-colour faces and a thumbnail.
inline std::string Panorama(uint8_t shade = 100) {
    std::vector<std::vector<uint8_t>> faces;
    for (int i = 0; i < 6; ++i) {
        const std::string face = Jpeg(shade, static_cast<uint8_t>(40 * i), 90);
        faces.emplace_back(face.begin(), face.end());
    }
    const std::string thumbnail = Jpeg(shade, shade, shade, 8);
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_TRUE(BuildCubePanoramaFile(faces, {thumbnail.begin(), thumbnail.end()}, &file, &error))
        << error;
    return std::string(file.begin(), file.end());
}

class InstallSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_.emplace("zelvo-install");
        root = folder_->Path();
        home = root + "/home";
        system = root + "/system";
        std::filesystem::create_directories(home);
        char here[PATH_MAX];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        savedDirectory = here;
        Set("HOME", home);
        Set("XDG_DATA_HOME", home + "/.local/share");
        Set("XDG_CONFIG_HOME", home + "/.config");
        Set("ZELVO_SYSTEM_DIR", system);
        Set("ZELVO_NO_MESSAGE_BOX", "1");
        Unset("ZELVO_SAVER_SETTINGS");
    }

    void TearDown() override {
        ASSERT_EQ(chdir(savedDirectory.c_str()), 0);
        for (const auto& [name, value] : savedEnvironment) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        folder_.reset();
    }

    // Sets a variable for this test only.
    void Set(const std::string& name, const std::string& value) {
        Remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name) {
        Remember(name);
        unsetenv(name.c_str());
    }

    std::string root;
    std::string home;
    std::string system;

  private:
    void Remember(const std::string& name) {
        if (savedEnvironment.count(name))
            return;
        const char* value = getenv(name.c_str());
        savedEnvironment[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::optional<ScratchFolder> folder_;
    std::string savedDirectory;
    std::map<std::string, std::optional<std::string>> savedEnvironment;
};

}  // namespace zelvo::testing
