// Whole-file reads: a file is read to its end whatever its size says (a /proc file says 0), one
// over the caller's limit is refused before it is read, and each failure has its own errno.
// Writes: a temporary whose name is swapped before the rename changes no other file, a link at
// the target is replaced rather than followed, and a file that exists is written into in place.
#include "package/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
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

std::string Content(const std::string& path) {
    std::string text;
    EXPECT_EQ(ReadWholeFile(path, &text), 0) << path;
    return text;
}

mode_t ModeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The victim: a private file of the writer's own that another user would like to change.
void MakeVictim() {
    ASSERT_EQ(WriteFileAtomically("victim", std::string("mine"), 0600), 0);
    ASSERT_EQ(ModeOf("victim"), 0600u);
}

TEST(FileIo, ASwappedTemporaryChangesNoOtherFile) {
    testing::ScratchFolder folder("zelvo-file-swap", testing::ScratchFolder::Enter::Yes);
    MakeVictim();
    // What someone who can write the folder puts under the temporary's name between its
    // creation and the rename.
    const struct {
        const char* name;
        int (*swap)(const char* temporary);
    } swaps[] = {
        {"a link to the victim", [](const char* t) { return symlink("victim", t); }},
        {"a second name of the victim", [](const char* t) { return link("victim", t); }},
    };
    for (const auto& swap : swaps) {
        PendingFile pending("out.360");
        ASSERT_EQ(pending.error(), 0);
        ASSERT_EQ(write(pending.descriptor(), "new", 3), 3);
        ASSERT_EQ(unlink(pending.path().c_str()), 0);
        ASSERT_EQ(swap.swap(pending.path().c_str()), 0) << swap.name;
        EXPECT_EQ(pending.Commit(0644), ESTALE) << swap.name;
        EXPECT_EQ(Content("victim"), "mine") << swap.name;
        EXPECT_EQ(ModeOf("victim"), 0600u) << swap.name;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("out.360")))
            << swap.name << ": the swapped name took the target's place";
        unlink(pending.path().c_str());
    }
}

TEST(FileIo, ALinkAtTheTargetIsReplacedUnlessFollowed) {
    testing::ScratchFolder folder("zelvo-file-link", testing::ScratchFolder::Enter::Yes);
    MakeVictim();
    ASSERT_EQ(symlink("victim", "out.360"), 0);
    ASSERT_EQ(WriteFileAtomically("out.360", std::string("new"), 0640), 0);
    EXPECT_FALSE(std::filesystem::is_symlink("out.360"));
    EXPECT_EQ(Content("out.360"), "new");
    EXPECT_EQ(ModeOf("out.360"), 0640u) << "took the mode of the file the link named";
    EXPECT_EQ(Content("victim"), "mine");
    EXPECT_EQ(ModeOf("victim"), 0600u);

    // A file written over keeps its permissions only when it is our own: one another user
    // planted hands on neither its world-writable nor its set-user-ID bits.
    ASSERT_EQ(WriteFileAtomically("own.360", std::string("old"), 0644), 0);
    ASSERT_EQ(chmod("own.360", 04750), 0);
    ASSERT_EQ(WriteFileAtomically("own.360", std::string("new"), 0644), 0);
    EXPECT_EQ(ModeOf("own.360"), 0750u);
    if (geteuid() == 0) {
        ASSERT_EQ(WriteFileAtomically("planted.360", std::string("theirs"), 0644), 0);
        ASSERT_EQ(chown("planted.360", 65534, 65534), 0);
        ASSERT_EQ(chmod("planted.360", 04777), 0);
        ASSERT_EQ(WriteFileAtomically("planted.360", std::string("new"), 0640), 0);
        EXPECT_EQ(ModeOf("planted.360"), 0640u);
        unlink("planted.360");
    }
    unlink("own.360");

    // A settings file is followed: the file it names is updated and keeps its mode.
    ASSERT_EQ(symlink("victim", "settings"), 0);
    ASSERT_EQ(WriteSettingsFile("settings", "updated", 0644), 0);
    EXPECT_TRUE(std::filesystem::is_symlink("settings"));
    EXPECT_EQ(Content("victim"), "updated");
    EXPECT_EQ(ModeOf("victim"), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              3)
        << "a temporary file was left behind";
}

TEST(FileIo, AFileThatExistsIsWrittenIntoInPlace) {
    testing::ScratchFolder folder("zelvo-file-into", testing::ScratchFolder::Enter::Yes);
    const std::vector<uint8_t> bytes{'P', 'N', 'G', 0, 1, 2};
    // Made and held open by its reader, longer than the result: read through the held
    // descriptor, cut to the new length.
    const int held = open("held.png", O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(write(held, "0123456789", 10), 10);
    ASSERT_EQ(WriteIntoFile("held.png", bytes, 0644), 0);
    std::vector<uint8_t> seen(16);
    ASSERT_EQ(pread(held, seen.data(), seen.size(), 0), static_cast<ssize_t>(bytes.size()));
    seen.resize(bytes.size());
    EXPECT_EQ(seen, bytes);
    EXPECT_EQ(ModeOf("held.png"), 0600u) << "the reader's file keeps its mode";
    close(held);

    // No file yet: made whole under its name with the given mode.
    ASSERT_EQ(WriteIntoFile("new.png", bytes, 0640), 0);
    EXPECT_EQ(ModeOf("new.png"), 0640u);
    EXPECT_EQ(Content("new.png").size(), bytes.size());

    // A link is not written through: it is replaced.
    MakeVictim();
    ASSERT_EQ(symlink("victim", "link.png"), 0);
    ASSERT_EQ(WriteIntoFile("link.png", bytes, 0644), 0);
    EXPECT_FALSE(std::filesystem::is_symlink("link.png"));
    EXPECT_EQ(Content("victim"), "mine");
}

}  // namespace
}  // namespace zelvo
