// The key translation table: which key code and extended-key bit each key press becomes, by the
// key's position and the symbol the active layout gives it.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace zelvo::platform {
namespace {

struct KeyCase {
    const char* position;  // scancode name
    const char* symbol;    // key name in the layout
    bool numLock;
    uint32_t code;
    bool extended;
};

constexpr uint32_t kNoCode = 0xFF;

// clang-format off
const KeyCase kKeys[] = {
    // Letters follow the layout: the key labelled L (linking mode) is L wherever it lies.
    {"L", "L", false, 'L', false},
    {"A", "Q", false, 'Q', false},            // AZERTY's A position
    {"Q", "A", false, 'A', false},
    {"Z", "Y", false, 'Y', false},            // QWERTZ
    {"L", "\xD0\xA4", false, 'L', false},      // a Cyrillic layout: the letter of its position
    // The digit row goes by position: French gives "&" and "é" unshifted.
    {"1", "&", false, '1', false},
    {"2", "\xC3\xA9", false, '2', false},
    {"0", "0", false, '0', false},
    {"F1", "F1", false, VK_F1, false},
    {"F11", "F11", false, VK_F11, false},
    // The cursor block carries the extended-key bit.
    {"Delete", "Delete", false, VK_DELETE, true},
    {"Insert", "Insert", false, VK_INSERT, true},
    {"PageUp", "PageUp", false, VK_PRIOR, true},
    {"PageDown", "PageDown", false, VK_NEXT, true},
    {"Home", "Home", false, VK_HOME, true},
    {"End", "End", false, VK_END, true},
    {"Left", "Left", false, VK_LEFT, true},
    {"Up", "Up", false, VK_UP, true},
    {"Right", "Right", false, VK_RIGHT, true},
    {"Down", "Down", false, VK_DOWN, true},
    {"Keypad Enter", "Keypad Enter", false, VK_RETURN, true},
    {"Keypad /", "Keypad /", false, VK_DIVIDE, true},
    {"Right Ctrl", "Right Ctrl", false, VK_CONTROL, true},
    {"Right Alt", "Right Alt", false, VK_MENU, true},
    // The rest without it.
    {"Return", "Return", false, VK_RETURN, false},
    {"Escape", "Escape", false, VK_ESCAPE, false},
    {"Space", "Space", false, VK_SPACE, false},
    {"Backspace", "Backspace", false, VK_BACK, false},
    {"Tab", "Tab", false, VK_TAB, false},
    {"Left Shift", "Left Shift", false, VK_SHIFT, false},
    {"Left Ctrl", "Left Ctrl", false, VK_CONTROL, false},
    {"Left Alt", "Left Alt", false, VK_MENU, false},
    {"Keypad *", "Keypad *", false, VK_MULTIPLY, false},
    {"Keypad +", "Keypad +", false, VK_ADD, false},
    {"Keypad -", "Keypad -", false, VK_SUBTRACT, false},
    // The pad's digits: numbers with Num Lock, else the navigation keys without the bit.
    {"Keypad 1", "Keypad 1", true, VK_NUMPAD0 + 1, false},
    {"Keypad 9", "Keypad 9", true, VK_NUMPAD0 + 9, false},
    {"Keypad 0", "Keypad 0", true, VK_NUMPAD0, false},
    {"Keypad .", "Keypad .", true, VK_DECIMAL, false},
    {"Keypad 1", "Keypad 1", false, VK_END, false},
    {"Keypad 9", "Keypad 9", false, VK_PRIOR, false},
    {"Keypad 5", "Keypad 5", false, 0x0C, false},
    {"Keypad 0", "Keypad 0", false, VK_INSERT, false},
    {"Keypad .", "Keypad .", false, VK_DELETE, false},
    // Keys without a code of their own are still key presses.
    {"CapsLock", "CapsLock", false, kNoCode, false},
    {";", ";", false, kNoCode, false},
};
// clang-format on

TEST(KeyTranslation, EveryKeyOfTheTable) {
    for (const KeyCase& k : kKeys) {
        bool extended = !k.extended;
        EXPECT_EQ(TranslateNamedKey(k.position, k.symbol, k.numLock, &extended), k.code)
            << k.position << " / " << k.symbol << (k.numLock ? " with Num Lock" : "");
        EXPECT_EQ(extended, k.extended) << k.position << " / " << k.symbol;
    }
}

}  // namespace
}  // namespace zelvo::platform
