// The quit message as the viewer's main loop sees it: the pump stops at the first WM_QUIT it
// takes, so the code of the first one waiting is the one that counts; later ones never reach
// the loop.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace zelvo::testing {

// What TakeQuitCode answers when no quit message is waiting (no code the viewer posts).
inline constexpr int kNoQuit = 12345;

// Empties the queue and returns the code of the first WM_QUIT in it, kNoQuit when there is none.
inline int TakeQuitCode() {
    platform::Message m;
    int code = kNoQuit;
    while (platform::PeekMessage(&m))
        if (m.message == platform::WM_QUIT && code == kNoQuit)
            code = static_cast<int>(static_cast<int32_t>(m.wParam));
    return code;
}

}  // namespace zelvo::testing
