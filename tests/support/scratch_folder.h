// The tests' one scratch folder: a fresh folder of its own (mkdtemp, so that the test processes
// ctest runs side by side never meet), removed with everything in it when the object goes, and,
// for tests that like the viewer resolve names against the current directory, entered while it
// lives.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <system_error>

namespace zelvo::testing {

class ScratchFolder {
  public:
    enum class Enter : bool { No, Yes };

    // A folder named after the running test ("Suite.Name"), not entered.
    ScratchFolder() : ScratchFolder(RunningTestName()) {}

    // Makes <parent>/<prefix>-XXXXXX; with Enter::Yes it is the current directory until the
    // object goes.
    explicit ScratchFolder(const std::string& prefix, Enter enter = Enter::No,
                           const std::string& parent = "/tmp") {
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
        std::string pattern = parent + "/" + prefix + "-XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr) << "no scratch folder " << pattern;
        path_ = pattern;
        if (enter == Enter::Yes) {
            char here[PATH_MAX];
            EXPECT_NE(getcwd(here, sizeof here), nullptr) << "no current directory to come back to";
            previous_ = here;
            EXPECT_EQ(chdir(path_.c_str()), 0) << "cannot enter " << path_;
        }
    }
    // Goes back to the directory it was entered from, then removes the folder.
    ~ScratchFolder() {
        if (!previous_.empty() && chdir(previous_.c_str()) != 0)
            ADD_FAILURE() << "cannot go back to " << previous_;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Removes everything in the folder and keeps the folder.
    void Clear() const {
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            std::filesystem::remove_all(entry.path());
    }

  private:
    static std::string RunningTestName() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return info ? std::string(info->test_suite_name()) + "." + info->name() : "zelvo-test";
    }

    std::string path_, previous_;
};

}  // namespace zelvo::testing
