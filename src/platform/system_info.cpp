// What the machine offers a load that spreads over threads: the processors the process may use,
// the memory still free (for the machine, the control group and the address-space limit) and
// large pages. Plain Linux interfaces (the affinity mask, /proc/meminfo, the cgroup v2 files,
// getrlimit, madvise, the transparent huge page setting, execv, prctl).
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace zelvo::platform {

int ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask, not the processors online: a process held to two cores by taskset
    // gains nothing from a third thread.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    const unsigned online = std::thread::hardware_concurrency();
    return online > 0 ? static_cast<int>(online) : 1;
}

namespace {

// The number after `key` in a "key value kB" file such as /proc/meminfo, in bytes; 0 when absent.
uint64_t KilobytesOf(const char* path, const char* key) {
    std::FILE* f = std::fopen(path, "r");
    if (!f)
        return 0;
    char line[256];
    const size_t length = std::strlen(key);
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, length) == 0 && std::sscanf(line + length, " %llu", &kb) == 1)
            break;
    }
    std::fclose(f);
    return static_cast<uint64_t>(kb) * 1024;
}

// A file's first number; false when it has none (memory.max reads "max" without a limit).
bool ReadNumber(const std::string& path, uint64_t* value) {
    std::ifstream in(path);
    unsigned long long number = 0;
    if (!(in >> number))
        return false;
    *value = number;
    return true;
}

// The tightest limit less use over a control group and the groups above it, under `root` (the
// hierarchy's mount point), from the files that hold the limit and the use; 0 without a limit.
// Limits of 2^62 and more stand for none (cgroup v1 writes "no limit" as almost 2^63).
uint64_t GroupHierarchyLeft(const std::string& root, std::string group, const char* limitFile,
                            const char* useFile) {
    constexpr uint64_t kNoLimit = uint64_t{1} << 62;
    uint64_t left = 0;
    for (;;) {
        const std::string dir = root + (group == "/" ? std::string() : group);
        uint64_t limit = 0, used = 0;
        if (ReadNumber(dir + "/" + limitFile, &limit) && limit < kNoLimit &&
            ReadNumber(dir + "/" + useFile, &used)) {
            const uint64_t here = limit > used ? limit - used : 1;
            left = left == 0 ? here : std::min(left, here);
        }
        if (group == "/" || group.empty())
            break;
        const size_t slash = group.rfind('/');
        group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
    }
    return left;
}

// What the control groups the process is in still allow it to use: the unified hierarchy's
// memory.max less memory.current (cgroup v2), or the memory controller's memory.limit_in_bytes
// less memory.usage_in_bytes (v1), the tightest of the group and those above it; 0 without a
// limit.
uint64_t ControlGroupMemoryLeft() {
    std::ifstream membership("/proc/self/cgroup");
    std::string line;
    uint64_t left = 0;
    auto take = [&](uint64_t here) {
        if (here > 0)
            left = left == 0 ? here : std::min(left, here);
    };
    while (std::getline(membership, line)) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const std::string group = line.substr(second + 1);
        if (line.compare(0, 3, "0::") == 0)
            take(GroupHierarchyLeft("/sys/fs/cgroup", group, "memory.max", "memory.current"));
        else if (controllers.find(",memory,") != std::string::npos)
            take(GroupHierarchyLeft("/sys/fs/cgroup/memory", group, "memory.limit_in_bytes",
                                    "memory.usage_in_bytes"));
    }
    return left;
}

}  // namespace

uint64_t AvailableMemory() {
    const uint64_t machine = KilobytesOf("/proc/meminfo", "MemAvailable:");
    const uint64_t group = ControlGroupMemoryLeft();
    if (machine == 0 || group == 0)
        return std::max(machine, group);
    return std::min(machine, group);
}

namespace {

// The process's RLIMIT_AS in bytes; 0 without one.
uint64_t AddressSpaceLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return static_cast<uint64_t>(limit.rlim_cur);
}

// Set once the threads share their arenas; read by the loader's threads afterwards.
std::atomic<bool> g_arenasShared{false};

}  // namespace

uint64_t AddressSpaceLeft() {
    const uint64_t cap = AddressSpaceLimit();
    if (cap == 0)
        return 0;
    const uint64_t used = KilobytesOf("/proc/self/status", "VmSize:");
    return cap > used ? cap - used : 1;
}

uint64_t AddressSpaceOfThread() {
    // glibc reserves 64 MiB a thread arena on 64-bit systems (twice the largest mmap threshold).
    constexpr uint64_t kArena = uint64_t{64} << 20;
    rlimit stack{};
    uint64_t stackBytes = uint64_t{8} << 20;
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        stackBytes = static_cast<uint64_t>(stack.rlim_cur);
    return (g_arenasShared ? 0 : kArena) + stackBytes;
}

void ShareArenasUnderAddressLimit() {
    if (AddressSpaceLimit() == 0)
        return;
    // The program's thread keeps the main arena; the others share one more.
    constexpr int kArenas = 2;
    if (mallopt(M_ARENA_MAX, kArenas) == 1)
        g_arenasShared = true;
}

void PreferLargePages(void* memory, size_t bytes) {
    constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
    const uintptr_t begin =
        (reinterpret_cast<uintptr_t>(memory) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(kLargePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

namespace {

// The allocator's tunable that makes it advise large pages on the memory it maps.
constexpr const char* kLargePageTunable = "glibc.malloc.hugetlb=1";

// True when the kernel gives transparent large pages only to memory advised so.
bool LargePagesOnRequestOnly() {
    std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (!f)
        return false;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    return read && std::strstr(line, "[madvise]") != nullptr;
}

// Set for the restarted program only: the process name it had before (the kernel names a
// process after the file it execs, and that file is /proc/self/exe: "exe"), and the tunables
// the user gave, when there were any. The tunables themselves cannot tell: the C library may
// cut the variable short where it parses it.
constexpr const char* kRestartMark = "ZELVO_RESTARTED_AS";
constexpr const char* kGivenTunables = "ZELVO_GIVEN_TUNABLES";

// Puts the tunables back as the user gave them (nullptr: not set) and drops the marks.
void RestoreTunables(const char* given) {
    if (given)
        setenv("GLIBC_TUNABLES", given, 1);
    else
        unsetenv("GLIBC_TUNABLES");
    unsetenv(kRestartMark);
    unsetenv(kGivenTunables);
}

// In the restarted program: takes its name back and puts the environment back as the user
// gave it, so that the programs it starts (the screen-saver settings it execs) see neither
// the added tunable nor the marks. The allocator read the tunable when the process started;
// it keeps the large pages.
void UndoRestartTraces(const char* name) {
    char comm[16] = {};
    std::snprintf(comm, sizeof comm, "%s", name);
    if (comm[0])
        prctl(PR_SET_NAME, comm, 0, 0, 0);
    const char* given = std::getenv(kGivenTunables);
    const std::string kept = given ? given : "";
    RestoreTunables(given ? kept.c_str() : nullptr);
}

}  // namespace

void RestartWithLargePageAllocations(char** argv) {
    if (const char* name = std::getenv(kRestartMark)) {
        UndoRestartTraces(name);
        return;
    }
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    // Set by the user: their setting stands.
    if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb"))
        return;
    // Under valgrind the program's own file is valgrind's.
    const char* preload = std::getenv("LD_PRELOAD");
    if (!argv || !argv[0] || (preload && std::strstr(preload, "vgpreload")) ||
        !LargePagesOnRequestOnly())
        return;
    const std::string before = tunables ? tunables : "";
    const std::string value = before.empty() ? kLargePageTunable : before + ":" + kLargePageTunable;
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    const char* given = tunables ? before.c_str() : nullptr;
    if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0 || setenv(kRestartMark, name, 1) != 0 ||
        (given && setenv(kGivenTunables, given, 1) != 0)) {
        RestoreTunables(given);
        return;
    }
    // The program's own file by its open inode: the same program even when a package update
    // has replaced the file under this name meanwhile.
    execv("/proc/self/exe", argv);
    // Not restarted: everything as it was.
    RestoreTunables(given);
}

}  // namespace zelvo::platform
