// A viewer on the recording graphics double with its renderer up as the renderer set-up leaves
// it (context, device, viewport, aspect; no UI pictures), and the message queue of SDL's
// display-less video driver, for tests of the frame, the main loop and walks that run real
// frames and pump real messages without a display.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "app/view360.h"
#include "support/fake_gfx.h"

namespace zelvo::testing {

// Starts the video subsystem on the dummy driver, which needs no display; the variable the
// test run had is put back.
inline bool StartDisplaylessVideo() {
    const char* previous = getenv("SDL_VIDEODRIVER");
    const std::string saved = previous ? previous : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    const bool up = platform::InitVideo();
    if (previous)
        setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_VIDEODRIVER");
    return up;
}

// Takes every waiting message out of the queue.
inline void DrainMessages() {
    platform::Message m;
    while (platform::PeekMessage(&m)) {
    }
}

// The viewer's renderer up on its double as the renderer set-up leaves it (context, device,
// viewport, aspect; no UI pictures). False when the double refused the context.
inline bool StartRendererOnFake(View360& view) {
    const bool started = AdoptRendererOnDouble(view);
    EXPECT_TRUE(started) << "the recording graphics layer refused its context";
    return started;
}

// A new viewer on a new double, renderer up; `fake` keeps the handles on its log, script and
// record. Messages dispatched from the queue reach the viewer's handler.
inline std::unique_ptr<View360> ViewerOnFake(FakeGfx* fake) {
    *fake = MakeFakeGfx();
    auto view = std::make_unique<View360>(std::move(fake->system));
    StartRendererOnFake(*view);
    platform::SetMessageHandler(
        [](void* context, const platform::Message& message) {
            static_cast<View360*>(context)->HandleWindowMessage(message);
        },
        view.get());
    return view;
}

}  // namespace zelvo::testing
