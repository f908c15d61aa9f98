// Whole-file reads and atomic file replacement, the one way every program of the project
// (viewer, installer, export, zelvo-tool, make-assets) reads a file whole or writes one.
//
// A file is replaced only with a whole new one: a hidden temporary file in the same folder,
// written, given its mode and flushed through the descriptor that created it, then renamed over
// the target, and the folder flushed, so that a failure never leaves a half-written file under
// the real name. The temporary is never opened again by its name: another user who can write
// the folder may swap that name for a link to one of our files between two steps.
//
// A symbolic link at the target is replaced like a file, except for the user's own settings
// files (WriteSettingsFile): one kept elsewhere (a dotfiles folder) is updated where it lives
// and the link stays. POSIX and the C library only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo {

// Reads the whole file. 0, or an errno value: the one of opening it (ENOENT when it does not
// exist), EIO when it cannot be read to its end.
int ReadWholeFile(const std::string& path, std::string* content);
// The same into bytes, refusing a file longer than `maxBytes` before it is read (EFBIG);
// ENOMEM when there is no memory for it.
int ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, size_t maxBytes = SIZE_MAX);

// The mode of an ordinary new file: 0666 less the process's umask.
mode_t OrdinaryFileMode();

// What a write does with a symbolic link at the target's name.
enum class AtLink {
    Replace,  // the link goes, a file takes its name; the file it named is left alone
    Follow,   // the file it names is replaced, the link stays
};

// A temporary file next to a target: written by whoever holds it, then either committed
// (renamed over the target) or discarded. Discarded on destruction unless committed.
class PendingFile {
  public:
    // Creates the temporary file next to `target` (or next to the file a link there names,
    // when `atLink` says Follow). error() tells whether that worked.
    explicit PendingFile(const std::string& target, AtLink atLink = AtLink::Replace);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int error() const { return error_; }  // 0, or the errno value of the creation
    // The temporary's name in the target's folder, for messages: never open it.
    const std::string& path() const { return path_; }
    // The descriptor that created the temporary, open until Commit or Discard.
    int descriptor() const { return fd_; }
    // A name that opens the temporary itself whatever has become of its name in the folder (the
    // descriptor's entry in /proc), for writers that take a file name.
    std::string writePath() const;
    // The permissions of the target as it is now, or 0 when there is no such file, it is not
    // a regular one or not this user's own: what `keepExistingMode` keeps.
    mode_t ExistingTargetMode() const;
    // Gives the file `mode`, flushes it to disk, renames it over the target and flushes the
    // folder. ESTALE when the temporary's name no longer names the file written. 0 or errno.
    int Commit(mode_t mode);
    void Discard();

  private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
};

// Replaces `path` by a file holding the `size` bytes at `data`. A new file gets `mode`; an
// existing one keeps its own mode unless `keepExistingMode` is false. 0, or an errno value.
int WriteFileAtomically(const std::string& path, const void* data, size_t size, mode_t mode,
                        bool keepExistingMode = true, AtLink atLink = AtLink::Replace);
int WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                        bool keepExistingMode = true);
int WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode,
                        bool keepExistingMode = true);
// The same for one of the user's own settings files (~/.xscreensaver, the INI stores): a link
// is followed, and an existing file keeps its mode.
int WriteSettingsFile(const std::string& path, const std::string& content, mode_t mode);
// Puts the bytes into `path`. When it names a regular file already, that file itself is written
// over and cut to their length, so that a reader that made it and holds it open (a file
// manager's thumbnail service) reads the result through its own descriptor; on a failure it is
// left empty, never holding part of them. Otherwise (no such file, a link, anything else) as
// WriteFileAtomically. 0, or an errno value.
int WriteIntoFile(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode);
// A write's errno value as a reason for a person: strerror's, except for ESTALE from Commit.
const char* WriteFailureText(int error);
// Copies a file whole into `target` (replaced atomically, mode `mode`). 0, or an errno value;
// a read error of the source counts as a failure.
int CopyFileAtomically(const std::string& source, const std::string& target, mode_t mode);

}  // namespace zelvo
