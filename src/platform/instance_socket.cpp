// The instances of a window class: each listens on a per-user socket in the abstract namespace,
// and a new start asks those running to close and waits for them to end. A listener thread
// passes a request on as a posted close message. Plain POSIX sockets and threads.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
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
// Instances: a per-user socket in the abstract namespace, named after the window class
//----------------------------------------------------------------------------------------------

namespace {

constexpr int kCloseWaitMs = 10000;
// Names an instance may listen under. The first is everyone's; the others are taken beside an
// instance that did not answer a close request (a modal message holds its loop), so that such
// an instance never keeps a new start from running, and a later start still reaches both.
constexpr int kInstanceSlots = 16;

std::mutex g_listenerMutex;
int g_listenFd = -1;
// Close requests already passed on; held open until the process ends, so that the instance
// that asked learns of the end by the connection closing.
std::vector<int> g_answeredRequests;
// Processes that left a close request unanswered for kCloseWaitMs: asked once, then passed
// over for the rest of this start.
std::vector<pid_t> g_passedOver;

// The socket address of a slot: "\0zelvo:<class>:<uid>[:<scope>][#<slot>]".
socklen_t InstanceAddress(const char* className, int slot, sockaddr_un* address) {
    std::string name = std::string("zelvo:") + className + ":" + std::to_string(getuid());
    if (const char* scope = std::getenv("ZELVO_INSTANCE_SCOPE"); scope && scope[0]) {
        name += ":";
        name += scope;
    }
    if (slot > 0)
        name += "#" + std::to_string(slot);
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    const size_t n = std::min(name.size(), sizeof address->sun_path - 1);
    std::memcpy(address->sun_path + 1, name.data(), n);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

enum class CloseResult { NoInstance, Closed, PassedOver };

// Asks the instance listening on the address to close and waits until its process ends, or
// kCloseWaitMs without an answer, after which it is passed over and named on standard error.
CloseResult CloseOneInstance(const sockaddr_un& address, socklen_t length) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return CloseResult::NoInstance;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(fd);
        return CloseResult::NoInstance;
    }
    // The listener's process, as the kernel recorded it when the name was taken.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0)
        peer.pid = 0;
    if (peer.pid > 0 &&
        std::find(g_passedOver.begin(), g_passedOver.end(), peer.pid) != g_passedOver.end()) {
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
        if (ready <= 0) {
            result = CloseResult::PassedOver;
            break;
        }
        if (recv(fd, buffer, sizeof buffer, 0) <= 0)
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

void ListenForCloseRequests(int listenFd) {
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;  // the listener was shut down
        char buffer[16];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            std::lock_guard<std::mutex> lock(g_listenerMutex);
            g_answeredRequests.push_back(fd);
            Message m;
            m.message = WM_CLOSE;
            PostMessage(m);
        } else {
            close(fd);
        }
    }
}

}  // namespace

int CloseRunningInstances(const char* className) {
    int closed = 0;
    for (int slot = 0; slot < kInstanceSlots; ++slot) {
        sockaddr_un address;
        const socklen_t length = InstanceAddress(className, slot, &address);
        // One instance holds a name at a time; the next may take it while we wait.
        for (int n = 0; n < 64 && CloseOneInstance(address, length) == CloseResult::Closed; ++n)
            ++closed;
    }
    return closed;
}

bool RegisterWindowClass(const char* className) {
    for (int slot = 0; slot < kInstanceSlots; ++slot) {
        sockaddr_un address;
        const socklen_t length = InstanceAddress(className, slot, &address);
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;
            if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                listen(fd, 8) == 0) {
                g_listenFd = fd;
                // Detached: it ends by itself when the socket is shut down, and an exit from
                // any path (even Xlib's) never meets a joinable thread.
                std::thread(ListenForCloseRequests, fd).detach();
                return true;
            }
            close(fd);
            // Another instance started in the meantime: close it too, then take the name; one
            // that does not answer keeps it, and the next name is taken instead.
            const CloseResult result = CloseOneInstance(address, length);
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
    shutdown(g_listenFd, SHUT_RDWR);
    close(g_listenFd);
    g_listenFd = -1;
}

}  // namespace zelvo::platform
