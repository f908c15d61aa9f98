// What the machine offers a load that spreads over threads: the processors the process may use,
// the memory still free and large pages. Plain Linux interfaces (the affinity mask,
// /proc/meminfo, madvise, the transparent huge page setting, execv).
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

uint64_t AvailableMemory() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f)
        return 0;
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1)
            break;
    }
    std::fclose(f);
    return static_cast<uint64_t>(kb) * 1024;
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

}  // namespace

void RestartWithLargePageAllocations(char** argv) {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    // Set already (by the start before this one, or by the user): never a second restart.
    if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb"))
        return;
    // Under valgrind the program's own file is valgrind's.
    const char* preload = std::getenv("LD_PRELOAD");
    if (!argv || !argv[0] || (preload && std::strstr(preload, "vgpreload")) ||
        !LargePagesOnRequestOnly())
        return;
    const std::string before = tunables ? tunables : "";
    const std::string value = before.empty() ? kLargePageTunable : before + ":" + kLargePageTunable;
    if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0)
        return;
    execv("/proc/self/exe", argv);
    // Not restarted: everything as it was.
    if (tunables)
        setenv("GLIBC_TUNABLES", before.c_str(), 1);
    else
        unsetenv("GLIBC_TUNABLES");
}

}  // namespace zelvo::platform
