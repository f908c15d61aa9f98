// A fresh temporary folder that is the current directory while it lives: tests that, like the
// viewer, resolve names against the current directory run in one.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

namespace zelvo::testing {

class WorkingFolder {
  public:
    // Makes /tmp/<prefix>-XXXXXX and enters it.
    explicit WorkingFolder(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
        path_ = pattern;
        char here[PATH_MAX];
        EXPECT_NE(getcwd(here, sizeof here), nullptr);
        previous_ = here;
        EXPECT_EQ(chdir(path_.c_str()), 0);
    }
    // Leaves the folder for the directory it was entered from and removes it.
    ~WorkingFolder() {
        EXPECT_EQ(chdir(previous_.c_str()), 0);
        std::filesystem::remove_all(path_);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    const std::string& Path() const { return path_; }

  private:
    std::string path_, previous_;
};

}  // namespace zelvo::testing
