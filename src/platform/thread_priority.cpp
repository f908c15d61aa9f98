// A thread's own scheduling priority: Linux keeps a nice value for every thread, which
// setpriority sets by the thread's id.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace zelvo::platform {

void YieldPriorityOfThisThread() {
    // Five steps: the thread then gets about a third of a processor against one of the
    // default priority, and all of it when nothing else runs.
    constexpr int kSteps = 5;
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    const id_t self = static_cast<id_t>(gettid());
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0)
        return;
    setpriority(PRIO_PROCESS, self, now + kSteps);
}

}  // namespace zelvo::platform
