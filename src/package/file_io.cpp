// Whole-file reads and atomic file replacement through a hidden temporary file in the target's
// folder. POSIX and the C library only: make-assets links it before any program exists.
#include "package/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace zelvo {

namespace {

// The file a write to `path` lands in: a symbolic link is followed, so that a settings file kept
// elsewhere (a dotfiles folder) is updated where it lives and the link stays.
std::string ResolveWriteTarget(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved))
            return resolved;
    }
    return path;
}

// The folder part of a path with its separator ("" for a bare name), and the name after it.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True while `path` names the very file open as `fd` (not a link to it, not another file).
bool NamesFile(const std::string& path, int fd) {
    struct stat named;
    struct stat held;
    return lstat(path.c_str(), &named) == 0 && fstat(fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// Flushes a folder's entries to disk, so that a rename in it outlives a power failure. A file
// system that cannot flush folders (EINVAL) and a folder that cannot be opened count as done.
int SyncFolder(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    close(fd);
    return error;
}

// Writes all `size` bytes to the descriptor, resuming after a signal. 0, or an errno value.
int WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Appends the file's bytes to `out`, refusing more than `maxBytes` in all. 0, EIO, EFBIG or
// ENOMEM; the descriptor stays open.
template <typename Buffer>
int ReadAll(int fd, Buffer* out, size_t maxBytes) {
    struct stat info;
    try {
        // A regular file says its size: too long a file is refused before any of it is read,
        // and the buffer is made once. Anything else (a pipe) is read until it ends.
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            if (static_cast<uintmax_t>(info.st_size) > maxBytes)
                return EFBIG;
            out->reserve(static_cast<size_t>(info.st_size));
        }
        char chunk[65536];
        for (;;) {
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return EIO;  // a read error is not the end of the file
            if (got == 0)
                return 0;
            if (static_cast<size_t>(got) > maxBytes - out->size())
                return EFBIG;
            out->insert(out->end(), chunk, chunk + got);
        }
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

template <typename Buffer>
int ReadFileInto(const std::string& path, Buffer* out, size_t maxBytes) {
    out->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ReadAll(fd, out, maxBytes);
    close(fd);
    if (error)
        out->clear();
    return error;
}

}  // namespace

int ReadWholeFile(const std::string& path, std::string* content) {
    return ReadFileInto(path, content, SIZE_MAX);
}

int ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, size_t maxBytes) {
    return ReadFileInto(path, bytes, maxBytes);
}

mode_t OrdinaryFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

PendingFile::PendingFile(const std::string& target, AtLink atLink)
    : target_(atLink == AtLink::Follow ? ResolveWriteTarget(target) : target) {
    // A hidden name that ends in random letters: no directory search for ".exe", ".scr" or
    // ".360" ever takes a half-written file for a finished one.
    std::string base = FileNameOf(target_);
    if (base.size() > 200)
        base.resize(200);
    std::string pattern = FolderOf(target_) + "." + base + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    fd_ = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    path_ = buffer.data();
}

PendingFile::~PendingFile() {
    Discard();
}

std::string PendingFile::writePath() const {
    return "/proc/self/fd/" + std::to_string(fd_);
}

mode_t PendingFile::ExistingTargetMode() const {
    // Only the permissions of a file of our own are kept: a file another user planted in a
    // shared folder must not hand its mode (world-writable, set-user-ID) to ours.
    struct stat info;
    if (lstat(target_.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
        return 0;
    return info.st_mode & 0777;
}

int PendingFile::Commit(mode_t mode) {
    if (fd_ < 0)
        return error_ ? error_ : EINVAL;
    int error = 0;
    if (fchmod(fd_, mode) != 0 || fsync(fd_) != 0)
        error = errno;
    // Whoever can write the folder can swap the temporary's name between any two steps; what
    // the rename would then put under the target's name is not the file written.
    if (!error && !NamesFile(path_, fd_))
        error = ESTALE;
    if (!error && std::rename(path_.c_str(), target_.c_str()) != 0)
        error = errno;
    if (error) {
        Discard();
        return error;
    }
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0)
        return errno;
    return SyncFolder(FolderOf(target_));
}

void PendingFile::Discard() {
    if (fd_ < 0)
        return;
    // Only our own file goes: a name swapped in by someone else is theirs.
    if (NamesFile(path_, fd_))
        unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
}

int WriteFileAtomically(const std::string& path, const void* data, size_t size, mode_t mode,
                        bool keepExistingMode, AtLink atLink) {
    PendingFile pending(path, atLink);
    if (pending.error())
        return pending.error();
    if (const mode_t existing = pending.ExistingTargetMode(); keepExistingMode && existing)
        mode = existing;
    if (const int error = WriteAll(pending.descriptor(), static_cast<const uint8_t*>(data), size))
        return error;
    return pending.Commit(mode);
}

int WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                        bool keepExistingMode) {
    return WriteFileAtomically(path, content.data(), content.size(), mode, keepExistingMode);
}

int WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode,
                        bool keepExistingMode) {
    return WriteFileAtomically(path, bytes.data(), bytes.size(), mode, keepExistingMode);
}

int WriteSettingsFile(const std::string& path, const std::string& content, mode_t mode) {
    return WriteFileAtomically(path, content.data(), content.size(), mode, true, AtLink::Follow);
}

int WriteIntoFile(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode) {
    // O_NONBLOCK: a FIFO under the name must not hold the open; it is no file to write into.
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    // Only a file of our own with no other name is written into: a name another user planted
    // in a shared folder, or a link of one of our files, is replaced instead.
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        info.st_uid != geteuid()) {
        if (fd >= 0)
            close(fd);
        return WriteFileAtomically(path, bytes, mode);
    }
    int error = WriteAll(fd, bytes.data(), bytes.size());
    if (!error && ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        error = errno;
    if (error) {
        // Left empty, as it was made: never holding part of the bytes.
        const int cut = ftruncate(fd, 0);
        static_cast<void>(cut);
    }
    if (close(fd) != 0 && !error)
        error = errno;
    return error;
}

const char* WriteFailureText(int error) {
    if (error == ESTALE)
        return "its temporary file was swapped for another during the write (someone else can "
               "write the folder)";
    return std::strerror(error);
}

int CopyFileAtomically(const std::string& source, const std::string& target, mode_t mode) {
    const int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return errno;
    PendingFile pending(target);
    int error = pending.error();
    char chunk[65536];
    while (!error) {
        const ssize_t got = read(from, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            break;
        // A read error is not the end of the file: the copy would be cut short.
        error = got < 0 ? EIO
                        : WriteAll(pending.descriptor(), reinterpret_cast<const uint8_t*>(chunk),
                                   static_cast<size_t>(got));
    }
    close(from);
    if (error)
        return error;
    return pending.Commit(mode);
}

}  // namespace zelvo
