// A locale that writes and reads decimal commas (de_DE), made for the tests in a temporary
// folder with localedef, so that number reading and formatting can be checked under a user
// locale that differs from C. Tests skip when the system cannot make it.
#pragma once

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace zelvo::testing {

// Switches the whole process to a comma locale for its lifetime; Active() is false when none
// could be made.
class CommaLocale {
  public:
    CommaLocale() {
        static const Folder folder{Make()};
        const std::string& directory = folder.path;
        if (directory.empty())
            return;
        const char* previous = getenv("LOCPATH");
        savedLocPath_ = previous ? previous : "";
        hadLocPath_ = previous != nullptr;
        setenv("LOCPATH", directory.c_str(), 1);
        active_ = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 1.5);
        active_ = active_ && std::string(text) == "1,5";
    }
    ~CommaLocale() {
        setlocale(LC_ALL, "C");
        if (hadLocPath_)
            setenv("LOCPATH", savedLocPath_.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool Active() const { return active_; }

  private:
    // The made locale, removed when the test program ends.
    struct Folder {
        std::string path;
        ~Folder() {
            std::error_code ignored;
            if (!path.empty())
                std::filesystem::remove_all(path, ignored);
        }
    };
    static std::string Make() {
        char pattern[] = "/tmp/zelvo-locale-XXXXXX";
        if (!mkdtemp(pattern))
            return "";
        const std::string directory = pattern;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + directory + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
            return "";
        }
        return directory;
    }
    bool active_ = false;
    bool hadLocPath_ = false;
    std::string savedLocPath_;
};

}  // namespace zelvo::testing
