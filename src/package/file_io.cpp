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
#include <new>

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

PendingFile::PendingFile(const std::string& target) : target_(ResolveWriteTarget(target)) {
    // A hidden name that ends in random letters: no directory search for ".exe", ".scr" or
    // ".360" ever takes a half-written file for a finished one.
    const size_t slash = target_.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (base.size() > 200)
        base.resize(200);
    std::string pattern = directory + "." + base + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    const int fd = mkstemp(buffer.data());
    if (fd < 0) {
        error_ = errno;
        return;
    }
    close(fd);
    path_ = buffer.data();
    open_ = true;
}

PendingFile::~PendingFile() {
    Discard();
}

int PendingFile::Commit(mode_t mode) {
    if (!open_)
        return error_ ? error_ : EINVAL;
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (!error && fchmod(fd, mode) != 0)
        error = errno;
    if (!error && fsync(fd) != 0)
        error = errno;
    if (fd >= 0 && close(fd) != 0 && !error)
        error = errno;
    if (!error && std::rename(path_.c_str(), target_.c_str()) != 0)
        error = errno;
    if (error) {
        Discard();
        return error;
    }
    open_ = false;
    return 0;
}

void PendingFile::Discard() {
    if (!open_)
        return;
    unlink(path_.c_str());
    open_ = false;
}

int WriteFileAtomically(const std::string& path, const void* data, size_t size, mode_t mode,
                        bool keepExistingMode) {
    PendingFile pending(path);
    if (pending.error())
        return pending.error();
    struct stat info;
    if (keepExistingMode && stat(path.c_str(), &info) == 0)
        mode = info.st_mode & 07777;
    const int fd = open(pending.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = WriteAll(fd, static_cast<const uint8_t*>(data), size);
    if (close(fd) != 0 && !error)
        error = errno;
    if (error)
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

int CopyFileAtomically(const std::string& source, const std::string& target, mode_t mode) {
    std::FILE* from = std::fopen(source.c_str(), "rb");
    if (!from)
        return errno;
    PendingFile pending(target);
    std::FILE* to = pending.error() ? nullptr : std::fopen(pending.path().c_str(), "wb");
    if (!to) {
        const int error = pending.error() ? pending.error() : errno;
        std::fclose(from);
        return error;
    }
    int error = 0;
    char chunk[8192];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, from)) > 0) {
        if (std::fwrite(chunk, 1, got, to) != got) {
            error = EIO;
            break;
        }
    }
    // A read error is not the end of the file: the copy would be cut short.
    if (!error && std::ferror(from))
        error = EIO;
    std::fclose(from);
    if (std::fclose(to) != 0 && !error)
        error = EIO;
    if (error)
        return error;
    return pending.Commit(mode);
}

}  // namespace zelvo
