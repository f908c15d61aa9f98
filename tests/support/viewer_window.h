// A test suite's viewer in a real window: one window for the whole suite on a video start of
// its own, and for every test a viewer drawing windowed into it from a scratch folder of this
// process, with plain grey UI pictures beside it as the viewer looks for them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/view360.h"
#include "platform/jpeg.h"
#include "support/scratch_folder.h"

namespace zelvo::testing {

template <int Width, int Height>
class ViewerInWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(platform::InitVideo()) << "these tests need a display (DISPLAY)";
        window_ = platform::CreatePopupWindow("zelvo test", Width, Height);
        ASSERT_NE(window_, nullptr);
        platform::ShowWindow(window_);
    }
    static void TearDownTestSuite() {
        platform::DestroyWindow(window_);
        platform::ShutdownVideo();
    }

    void SetUp() override {
        const char* suite =
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
        folder_.emplace(suite, ScratchFolder::Enter::Yes, ZELVO_TEST_OUTPUT);
        dir_ = folder_->Path();
        WriteGreyUiPictures();
        view_ = std::make_unique<View360>(gfx::CreateOpenGLSystem());
        view_->settings.fullScreen = false;
        view_->window.handle = window_;
        view_->window.rect = platform::Rect{0, 0, Width, Height};
        ASSERT_EQ(view_->InitD3DX(), 0);
    }
    void TearDown() override {
        view_.reset();
        folder_.reset();
        platform::Message m;
        while (platform::PeekMessage(&m)) {
        }
    }

    static inline platform::WindowHandle window_ = nullptr;
    std::optional<ScratchFolder> folder_;
    std::filesystem::path dir_;
    std::unique_ptr<View360> view_;

  private:
    void WriteGreyUiPictures() {
        const std::vector<uint8_t> grey(64 * 64, 200);
        std::vector<uint8_t> jpg;
        ASSERT_TRUE(jpeg::EncodeGray(grey.data(), 64, 64, 64, 100, &jpg));
        for (const char* name :
             {"ui_mask.jpg", "ui.jpg", "ui_keyboard_mask.jpg", "ui_keyboard.jpg"}) {
            std::FILE* f = std::fopen((dir_ / name).c_str(), "wb");
            ASSERT_NE(f, nullptr) << name;
            std::fwrite(jpg.data(), 1, jpg.size(), f);
            std::fclose(f);
        }
    }
};

}  // namespace zelvo::testing
