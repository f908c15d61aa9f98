// Not built yet: placeholders that keep the program linking until this part lands.
#include "app/view360.h"

namespace zelvo {

void View360::HandleWindowMessage(const platform::Message& message) {
    if (message.message == platform::WM_CLOSE || message.message == platform::WM_KEYDOWN)
        platform::PostQuitMessage(0);
}
void View360::SelectNext() {}
void View360::SelectRowUp() {}
void View360::SelectRowDown() {}

}  // namespace zelvo
