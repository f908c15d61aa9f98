// Whole-file reads and atomic file replacement, the one way every program of the project
// (viewer, installer, export, zelvo-tool, make-assets) reads a file whole or writes one.
//
// A file is replaced only with a whole new one: a hidden temporary file in the same folder,
// flushed to disk, then renamed over the target, so that a failure never leaves a half-written
// file under the real name. A symbolic link is followed, so that a file kept elsewhere (a
// dotfiles folder) is updated where it lives and the link stays. POSIX and the C library only.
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

// A temporary file next to a target: written by whoever holds it, then either committed
// (renamed over the target) or discarded. Discarded on destruction unless committed.
class PendingFile {
  public:
    // Creates the temporary file next to `target` (a symbolic link is followed to the file it
    // names). error() tells whether that worked.
    explicit PendingFile(const std::string& target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int error() const { return error_; }  // 0, or the errno value of the creation
    const std::string& path() const { return path_; }
    // Gives the file `mode`, flushes it to disk and renames it over the target. 0 or errno.
    int Commit(mode_t mode);
    void Discard();

  private:
    std::string target_;
    std::string path_;
    int error_ = 0;
    bool open_ = false;
};

// Replaces `path` by a file holding the `size` bytes at `data`. A new file gets `mode`; an
// existing one keeps its own mode unless `keepExistingMode` is false. 0, or an errno value.
int WriteFileAtomically(const std::string& path, const void* data, size_t size, mode_t mode,
                        bool keepExistingMode = true);
int WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                        bool keepExistingMode = true);
int WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode,
                        bool keepExistingMode = true);
// Copies a file whole into `target` (replaced atomically, mode `mode`). 0, or an errno value;
// a read error of the source counts as a failure.
int CopyFileAtomically(const std::string& source, const std::string& target, mode_t mode);

}  // namespace zelvo
