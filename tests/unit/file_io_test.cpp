// Whole-file reads: a file is read to its end whatever its size says (a /proc file says 0), one
// over the caller's limit is refused before it is read, and each failure has its own errno.
#include "package/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "support/scratch_folder.h"

namespace zelvo {
namespace {

TEST(FileIo, WholeFileReadsSayWhyTheyFail) {
    testing::ScratchFolder folder("zelvo-file-io", testing::ScratchFolder::Enter::Yes);
    {
        std::FILE* f = std::fopen("ten", "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("0123456789", f);
        std::fclose(f);
    }
    ASSERT_EQ(mkdir("folder", 0755), 0);
    struct Case {
        const char* path;
        size_t limit;
        int error;
        size_t bytes;
    };
    const Case cases[] = {
        {"ten", 10, 0, 10},          // exactly the limit
        {"ten", 9, EFBIG, 0},        // one byte over: refused, nothing kept
        {"missing", 10, ENOENT, 0},  // the reason of the open
        {"folder", 10, EIO, 0},      // opens, but cannot be read
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes{1, 2, 3};
        EXPECT_EQ(ReadWholeFile(c.path, &bytes, c.limit), c.error)
            << c.path << " limit " << c.limit;
        EXPECT_EQ(bytes.size(), c.bytes) << c.path << " limit " << c.limit;
    }

    // A file whose size says nothing is read to its end all the same.
    std::string status;
    ASSERT_EQ(ReadWholeFile("/proc/self/status", &status), 0);
    EXPECT_NE(status.find("Name:"), std::string::npos) << "a /proc file read as: " << status;
}

}  // namespace
}  // namespace zelvo
