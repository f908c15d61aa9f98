// The instances of a window class: each listens on a Unix socket in a folder only its user can
// enter, named after the class, the display and the instance scope, and a new start asks those
// running to close and waits for them to end. A listener thread passes a request on as a posted
// close message. Both ends check that the other is of the same user, and every wait on the
// socket is bounded, so that another local user can neither close a viewer nor keep one from
// starting. Plain POSIX sockets and threads.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace zelvo::platform {

//----------------------------------------------------------------------------------------------
// Instances: a socket per class, display and scope in the user's private folder
//----------------------------------------------------------------------------------------------

namespace {

constexpr int kCloseWaitMs = 10000;
// How long a connection may stay silent before the listener drops it, and how long a start
// retries a listener whose queue is full: a client of our own sends its request at once.
constexpr int kRequestWaitMs = 2000;
constexpr int kConnectWaitMs = 2000;
// Connections the listener waits on at once; beyond that the oldest is dropped.
constexpr size_t kMaxWaitingClients = 32;
// Names an instance may listen under. The first is everyone's; the others are taken beside an
// instance that did not answer a close request (a modal message holds its loop), so that such
// an instance never keeps a new start from running, and a later start still reaches both.
constexpr int kInstanceSlots = 16;

std::mutex g_listenerMutex;
int g_listenFd = -1;
std::string g_listenPath;
// Close requests already passed on; held open until the process ends, so that the instance
// that asked learns of the end by the connection closing.
std::vector<int> g_answeredRequests;
// Processes that left a close request unanswered for kCloseWaitMs: asked once, then passed
// over for the rest of this start.
std::vector<pid_t> g_passedOver;

// True when `folder` is a folder (not a link to one) of this user that no one else can enter.
bool IsPrivateFolder(const std::string& folder) {
    struct stat info;
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & 077) == 0;
}

// Makes `folder` with mode 0700 unless it exists; true when it is then a private folder (one
// another user made first under the name is not).
bool MakePrivateFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return IsPrivateFolder(folder);
}

// An absolute path from the environment, or "".
std::string AbsolutePathFrom(const char* variable) {
    const char* value = std::getenv(variable);
    return value && value[0] == '/' ? value : "";
}

// `text` as a file name: letters, digits, '.', '-' and '_' as they are, every other byte as %XX.
std::string FileNameFor(const std::string& text) {
    std::string name;
    for (const unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '-' || c == '_') {
            name += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            name += escaped;
        }
    }
    return name;
}

// Where the sockets live: $XDG_RUNTIME_DIR/zelvo, else zelvo-<uid> in $TMPDIR or /tmp, else
// ~/.cache/zelvo-<host> (when another user took the name in the shared folder first); "" when
// none of them is a private folder short enough for a socket address.
std::string FindInstanceFolder() {
    const auto usable = [](const std::string& folder) {
        constexpr size_t kHashedNameLength = 1 + 16;  // "/" and 16 hexadecimal digits
        return folder.size() + kHashedNameLength < sizeof(sockaddr_un{}.sun_path) &&
               MakePrivateFolder(folder);
    };
    if (const std::string runtime = AbsolutePathFrom("XDG_RUNTIME_DIR");
        !runtime.empty() && usable(runtime + "/zelvo"))
        return runtime + "/zelvo";
    const std::string temporary = AbsolutePathFrom("TMPDIR");
    const std::string shared =
        (temporary.empty() ? "/tmp" : temporary) + "/zelvo-" + std::to_string(getuid());
    if (usable(shared))
        return shared;
    const std::string home = AbsolutePathFrom("HOME");
    if (home.empty())
        return "";
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    mkdir((home + "/.cache").c_str(), 0700);
    const std::string own = home + "/.cache/zelvo-" + FileNameFor(host);
    return usable(own) ? own : "";
}

const std::string& InstanceFolder() {
    static const std::string folder = FindInstanceFolder();
    return folder;
}

// The display the program shows on, as one name: X11's without its screen number, and the
// Wayland display's. Programs on another display (another seat, a test's Xvfb) are not the
// instances a start on this one replaces.
std::string DisplayScope() {
    std::string x = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    if (const size_t colon = x.rfind(':'); colon != std::string::npos) {
        if (const size_t dot = x.find('.', colon); dot != std::string::npos)
            x.resize(dot);
        if (x.compare(0, colon, "unix") == 0)
            x.erase(0, colon);
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return "x" + x + "w" + (wayland ? wayland : "");
}

// The socket file of a slot: "<folder>/<class>@<display>[@<scope>][#<slot>]", the name hashed
// when the whole would not fit a socket address. "" without a private folder.
std::string InstancePath(const char* className, int slot) {
    if (InstanceFolder().empty())
        return "";
    std::string name = std::string(className) + "@" + DisplayScope();
    if (const char* scope = std::getenv("ZELVO_INSTANCE_SCOPE"); scope && scope[0])
        name += std::string("@") + scope;
    if (slot > 0)
        name += "#" + std::to_string(slot);
    std::string path = InstanceFolder() + "/" + FileNameFor(name);
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (const unsigned char c : name)
            hash = (hash ^ c) * 1099511628211ull;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        path = InstanceFolder() + "/" + hex;
    }
    return path;
}

socklen_t SocketAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    const size_t n = std::min(path.size(), sizeof address->sun_path - 1);
    std::memcpy(address->sun_path, path.data(), n);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
}

// The user and process at the other end of a connected socket; false when the kernel says
// nothing.
bool PeerOf(int fd, ucred* peer) {
    socklen_t length = sizeof *peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, peer, &length) == 0 && length == sizeof *peer;
}

bool IsOwnUser(int fd) {
    ucred peer{};
    return PeerOf(fd, &peer) && peer.uid == getuid();
}

enum class Connection { Made, Nobody, Busy };

// Connects a non-blocking socket to the listener at `path`, retrying a full queue for at most
// kConnectWaitMs. Nobody: no socket there, or one nobody listens on any more (ECONNREFUSED).
Connection ConnectToListener(const std::string& path, int* fd) {
    sockaddr_un address;
    const socklen_t length = SocketAddress(path, &address);
    *fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (*fd < 0)
        return Connection::Busy;
    for (int waited = 0;; waited += 20) {
        if (connect(*fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return Connection::Made;
        const int error = errno;
        if (error != EAGAIN || waited >= kConnectWaitMs) {
            close(*fd);
            *fd = -1;
            return error == ENOENT || error == ECONNREFUSED ? Connection::Nobody : Connection::Busy;
        }
        Sleep(20);
    }
}

// Holds the folder's lock file while a name is checked and taken, so that two starts never both
// take a name left by an ended instance (each removing the other's socket). Waits at most
// kConnectWaitMs: a process of our own that holds it longer is stuck, and the name is taken
// without it.
class FolderLock {
  public:
    FolderLock() {
        fd_ = open((InstanceFolder() + "/lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                   0600);
        for (int waited = 0; fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0; waited += 20) {
            if (waited >= kConnectWaitMs) {
                close(fd_);
                fd_ = -1;
                break;
            }
            Sleep(20);
        }
    }
    ~FolderLock() {
        if (fd_ >= 0)
            close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_ = -1;
};

enum class CloseResult { NoInstance, Closed, PassedOver };

// Asks the instance listening at `path` to close and waits until its process ends, or
// kCloseWaitMs without an answer, after which it is passed over and named on standard error.
// A listener of another user is never asked, and passed over.
CloseResult CloseOneInstance(const std::string& path) {
    int fd = -1;
    const Connection connection = ConnectToListener(path, &fd);
    if (connection == Connection::Nobody)
        return CloseResult::NoInstance;
    if (connection == Connection::Busy) {
        std::fprintf(stderr, "zelvo: %s takes no requests; starting beside it\n", path.c_str());
        return CloseResult::PassedOver;
    }
    // The listener's process, as the kernel recorded it when the name was taken.
    ucred peer{};
    if (!PeerOf(fd, &peer) || peer.uid != getuid()) {
        close(fd);
        std::fprintf(stderr, "zelvo: %s is held by another user; starting beside it\n",
                     path.c_str());
        return CloseResult::PassedOver;
    }
    if (std::find(g_passedOver.begin(), g_passedOver.end(), peer.pid) != g_passedOver.end()) {
        close(fd);
        return CloseResult::PassedOver;
    }
    const char request[] = "close\n";
    if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) < 0) {
        close(fd);
        return CloseResult::NoInstance;
    }
    pollfd p{fd, POLLIN, 0};
    char buffer[16];
    CloseResult result = CloseResult::Closed;
    for (;;) {
        const int ready = poll(&p, 1, kCloseWaitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            result = CloseResult::PassedOver;
            break;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;  // closed: it has ended
    }
    close(fd);
    if (result == CloseResult::PassedOver) {
        g_passedOver.push_back(peer.pid);
        std::fprintf(stderr,
                     "zelvo: process %ld did not answer the request to close within %d s; "
                     "starting beside it\n",
                     static_cast<long>(peer.pid), kCloseWaitMs / 1000);
    }
    return result;
}

void PassOnCloseRequest(int fd) {
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    g_answeredRequests.push_back(fd);
    Message m;
    m.message = WM_CLOSE;
    PostMessage(m);
}

// Waits on the listening socket and on every connection not yet heard from. A connection of
// another user is closed at once, one silent for kRequestWaitMs is dropped: no client keeps
// the next from being heard. Ends, closing the socket, once it is shut down.
void ListenForCloseRequests(int listenFd) {
    using Clock = std::chrono::steady_clock;
    struct Client {
        int fd;
        Clock::time_point deadline;
    };
    std::vector<Client> clients;
    std::vector<pollfd> watched;
    for (;;) {
        watched.assign(1, pollfd{listenFd, POLLIN, 0});
        int timeoutMs = -1;
        const Clock::time_point now = Clock::now();
        for (const Client& client : clients) {
            watched.push_back(pollfd{client.fd, POLLIN, 0});
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(client.deadline - now);
            const int ms = static_cast<int>(std::max<int64_t>(0, left.count()));
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        }
        const int ready = poll(watched.data(), watched.size(), timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
            break;  // shut down
        const Clock::time_point after = Clock::now();
        for (size_t i = clients.size(); i-- > 0;) {
            const Client client = clients[i];
            if (watched[i + 1].revents != 0) {
                char buffer[16];
                const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (n > 0)
                    PassOnCloseRequest(client.fd);
                else
                    close(client.fd);
            } else if (after < client.deadline) {
                continue;
            } else {
                close(client.fd);
            }
            clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (watched[0].revents & POLLIN) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                continue;  // gone before it was taken, or no memory: the next is taken
            if (!IsOwnUser(fd)) {
                close(fd);
                continue;
            }
            if (clients.size() >= kMaxWaitingClients) {
                close(clients.front().fd);
                clients.erase(clients.begin());
            }
            clients.push_back(Client{fd, after + std::chrono::milliseconds(kRequestWaitMs)});
        }
    }
    for (const Client& client : clients)
        close(client.fd);
    close(listenFd);
}

enum class NameResult { Taken, InUse, Failed };

// Binds and listens at `path`. A socket file left there by an instance that ended without
// removing it (nobody listens on it) is removed first; one with a listener is InUse.
NameResult TakeName(const std::string& path, int* listenFd) {
    sockaddr_un address;
    const socklen_t length = SocketAddress(path, &address);
    FolderLock lock;
    for (int attempt = 0; attempt < 2; ++attempt) {
        *listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (*listenFd < 0)
            return NameResult::Failed;
        if (bind(*listenFd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            if (listen(*listenFd, 16) == 0)
                return NameResult::Taken;
            unlink(path.c_str());
        }
        const int error = errno;
        close(*listenFd);
        *listenFd = -1;
        if (error != EADDRINUSE)
            return NameResult::Failed;
        int probe = -1;
        const Connection connection = ConnectToListener(path, &probe);
        if (probe >= 0)
            close(probe);
        if (connection != Connection::Nobody)
            return NameResult::InUse;
        unlink(path.c_str());
    }
    return NameResult::InUse;
}

}  // namespace

int CloseRunningInstances(const char* className) {
    if (InstanceFolder().empty())
        return 0;
    int closed = 0;
    for (int slot = 0; slot < kInstanceSlots; ++slot) {
        const std::string path = InstancePath(className, slot);
        // One instance holds a name at a time; the next may take it while we wait.
        for (int n = 0; n < 64 && CloseOneInstance(path) == CloseResult::Closed; ++n)
            ++closed;
    }
    return closed;
}

bool RegisterWindowClass(const char* className) {
    if (InstanceFolder().empty()) {
        // Nowhere that only this user can enter: a socket elsewhere would let anyone close
        // the viewer. It runs all the same; only a later start cannot close it.
        std::fprintf(stderr,
                     "zelvo: no private folder for the instance socket ($XDG_RUNTIME_DIR, "
                     "$TMPDIR or ~/.cache); a later start cannot close this one\n");
        return true;
    }
    for (int slot = 0; slot < kInstanceSlots; ++slot) {
        const std::string path = InstancePath(className, slot);
        for (int attempt = 0; attempt < 50; ++attempt) {
            int fd = -1;
            const NameResult name = TakeName(path, &fd);
            if (name == NameResult::Taken) {
                g_listenFd = fd;
                g_listenPath = path;
                // Detached: it ends by itself when the socket is shut down, and an exit from
                // any path (even Xlib's) never meets a joinable thread.
                std::thread(ListenForCloseRequests, fd).detach();
                return true;
            }
            if (name == NameResult::Failed)
                break;
            // Another instance started in the meantime: close it too, then take the name; one
            // that does not answer keeps it, and the next name is taken instead.
            const CloseResult result = CloseOneInstance(path);
            if (result == CloseResult::PassedOver)
                break;
            if (result == CloseResult::NoInstance)
                Sleep(20);
        }
    }
    return false;
}

void UnregisterWindowClass() {
    if (g_listenFd < 0)
        return;
    {
        // The name goes while the socket still listens: after the shutdown a start would take
        // the file for one left behind and make its own there, which this would then remove.
        FolderLock lock;
        unlink(g_listenPath.c_str());
    }
    // The listener thread sees the shutdown and closes the socket itself.
    shutdown(g_listenFd, SHUT_RDWR);
    g_listenFd = -1;
}

}  // namespace zelvo::platform
