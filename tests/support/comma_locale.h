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

#include "support/scratch_folder.h"

namespace zelvo::testing {

// Switches the whole process to a comma locale for its lifetime; Active() is false when none
// could be made.
class CommaLocale {
  public:
    CommaLocale() {
        // Made once, removed when the test program ends.
        static const ScratchFolder folder("zelvo-locale");
        static const bool made = Make(folder.Path());
        if (!made)
            return;
        const std::string& directory = folder.Path();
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
    // Compiles de_DE.UTF-8 into the folder; false when the system cannot.
    static bool Make(const std::string& directory) {
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + directory + "/de_DE.UTF-8' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    bool active_ = false;
    bool hadLocPath_ = false;
    std::string savedLocPath_;
};

}  // namespace zelvo::testing
