// The desktop platform the viewer runs on: one window, a message queue in the vocabulary the
// viewer's handlers speak (key codes, 16-bit mouse positions, wheel steps of 120), the cursor,
// the clocks, message boxes, the program's own path and the closing of earlier instances.
//
// This header is free of SDL: the implementation (sdl_platform.cpp) is the only code that
// includes SDL headers, so nothing above this layer knows which library runs underneath.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelvo::platform {

//----------------------------------------------------------------------------------------------
// Messages
//----------------------------------------------------------------------------------------------

// Message numbers, as the handlers know them.
inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;

// lParam bit of WM_KEYDOWN set for the keys of the cursor block (not the numeric pad).
inline constexpr int32_t kExtendedKeyBit = 1 << 24;
// One notch of the mouse wheel, carried in the high word of wParam.
inline constexpr int kWheelDelta = 120;

// Virtual key codes. Digits and letters are their ASCII capitals ('0'..'9', 'A'..'Z').
inline constexpr uint32_t VK_BACK = 0x08;
inline constexpr uint32_t VK_TAB = 0x09;
inline constexpr uint32_t VK_RETURN = 0x0D;
inline constexpr uint32_t VK_SHIFT = 0x10;
inline constexpr uint32_t VK_CONTROL = 0x11;
inline constexpr uint32_t VK_MENU = 0x12;
inline constexpr uint32_t VK_ESCAPE = 0x1B;
inline constexpr uint32_t VK_SPACE = 0x20;
inline constexpr uint32_t VK_PRIOR = 0x21;  // Page Up
inline constexpr uint32_t VK_NEXT = 0x22;   // Page Down
inline constexpr uint32_t VK_END = 0x23;
inline constexpr uint32_t VK_HOME = 0x24;
inline constexpr uint32_t VK_LEFT = 0x25;
inline constexpr uint32_t VK_UP = 0x26;
inline constexpr uint32_t VK_RIGHT = 0x27;
inline constexpr uint32_t VK_DOWN = 0x28;
inline constexpr uint32_t VK_INSERT = 0x2D;
inline constexpr uint32_t VK_DELETE = 0x2E;
inline constexpr uint32_t VK_NUMPAD0 = 0x60;  // ..VK_NUMPAD9 = 0x69
inline constexpr uint32_t VK_MULTIPLY = 0x6A;
inline constexpr uint32_t VK_ADD = 0x6B;
inline constexpr uint32_t VK_SUBTRACT = 0x6D;
inline constexpr uint32_t VK_DECIMAL = 0x6E;
inline constexpr uint32_t VK_DIVIDE = 0x6F;
inline constexpr uint32_t VK_F1 = 0x70;  // ..VK_F12 = 0x7B
inline constexpr uint32_t VK_F2 = 0x71;
inline constexpr uint32_t VK_F5 = 0x74;
inline constexpr uint32_t VK_F9 = 0x78;
inline constexpr uint32_t VK_F11 = 0x7A;

// One message of the queue. For WM_MOUSEMOVE lParam holds the 16-bit client x in its low word
// and y in its high word; for WM_MOUSEWHEEL the high word of wParam is the signed delta.
struct Message {
    uint32_t message = 0;
    uint32_t wParam = 0;
    int32_t lParam = 0;
};

inline int16_t LowWord(int32_t v) {
    return static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFF);
}
inline int16_t HighWord(int32_t v) {
    return static_cast<int16_t>(static_cast<uint32_t>(v) >> 16);
}
inline int32_t MakeLParam(int x, int y) {
    return static_cast<int32_t>((static_cast<uint32_t>(y & 0xFFFF) << 16) |
                                static_cast<uint32_t>(x & 0xFFFF));
}

//----------------------------------------------------------------------------------------------
// Windows
//----------------------------------------------------------------------------------------------

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Opaque window: the viewer's own window or a foreign (native) window it draws into.
struct NativeWindow;
using WindowHandle = NativeWindow*;

// Starts the video subsystem once; false when no display can be opened.
bool InitVideo();
// Stops it (after every window is gone).
void ShutdownVideo();

// Client rectangle of the whole desktop (the primary display), origin 0, 0.
Rect DesktopRect();

// A borderless, top-most window at (0, 0) of the given size, not shown yet. Null on failure.
WindowHandle CreatePopupWindow(const char* title, int width, int height);
// A native window (X11 window id) to draw into, as the preview parent or the screen-saver
// window. Null when the id names no window.
WindowHandle AttachForeignWindow(uint64_t nativeId);
void ShowWindow(WindowHandle window);
// Takes the window off the screen at once; it is destroyed later, after the renderer is gone.
void HideWindow(WindowHandle window);
void DestroyWindow(WindowHandle window);
// Window rectangle in screen coordinates; false when it cannot be read.
bool GetWindowRect(WindowHandle window, Rect* rect);
bool GetClientRect(WindowHandle window, Rect* rect);
// Places the window top-most at (0, 0) with the given size, without activating it.
void PlaceWindowTopmost(WindowHandle window, int width, int height);
// Native id of a foreign window when it was attached; 0 for the viewer's own windows.
uint64_t NativeWindowId(WindowHandle window);

//----------------------------------------------------------------------------------------------
// Message queue
//----------------------------------------------------------------------------------------------

// Handler that every dispatched message reaches (the window procedure).
using MessageHandler = void (*)(void* context, const Message& message);
void SetMessageHandler(MessageHandler handler, void* context);

// Takes the next waiting message without blocking; false when the queue is empty. A WM_QUIT is
// returned like any other message; the caller dispatches the rest.
bool PeekMessage(Message* message);
// The key code (and the extended-key bit) a key press becomes: the key at `position` (its
// scancode name: "A", "Keypad 1", "Delete") giving `symbol` in the active layout (its key name:
// "Q" on AZERTY, "&" on a French digit row), with Num Lock on or off. The translation of every
// key event, by names, so that its table can be checked without a keyboard.
uint32_t TranslateNamedKey(const char* position, const char* symbol, bool numLock, bool* extended);
// Hands a message to the handler.
void DispatchMessage(const Message& message);
// Blocks, using no processor time, until a message is waiting.
void WaitMessage();
// Queues WM_QUIT with the code.
void PostQuitMessage(int code);
// Queues any message (tests and the instance listener use it).
void PostMessage(const Message& message);
// Drops size-change events that the program's own window or context creation caused.
void DiscardPendingSizeEvents();

//----------------------------------------------------------------------------------------------
// Cursor
//----------------------------------------------------------------------------------------------

// Show/hide counter: the cursor is visible while the count is 0 or more. Returns the new count.
int ShowCursor(bool show);
void SetWaitCursor();
void SetArrowCursor();
// Cursor position in client coordinates of the window.
void GetCursorPos(WindowHandle window, int* x, int* y);
// Moves the cursor to a client position (this produces a mouse-move message).
void SetCursorPos(WindowHandle window, int x, int y);

//----------------------------------------------------------------------------------------------
// Clocks
//----------------------------------------------------------------------------------------------

// Milliseconds since boot cut to 32 bits: non-zero, different from run to run, wrapping.
uint32_t GetTickCount();
// High-resolution counter; false when there is none.
bool QueryPerformanceCounter(uint64_t* count);
bool QueryPerformanceFrequency(uint64_t* frequency);
// Milliseconds, the fallback time source.
uint32_t TimeGetTime();
void Sleep(uint32_t milliseconds);

//----------------------------------------------------------------------------------------------
// Messages to the user, files of the program, instances
//----------------------------------------------------------------------------------------------

enum class BoxIcon { Plain, Information, Error };
// A modal box with an OK button; the same text also goes to standard error.
void MessageBox(const char* text, const char* caption, BoxIcon icon = BoxIcon::Plain);

// The program's own file, resolved (a copy under another name is its own file).
std::string ExecutablePath();

// Asks every running instance of the class (of the same user, on the same display, in the same
// $ZELVO_INSTANCE_SCOPE) to close and waits until each has ended (an instance that does not
// answer within ten seconds is passed over after that one wait, and named on standard error).
// Returns how many closed.
int CloseRunningInstances(const char* className);
// Starts listening for close requests under the class name: each arrives as WM_CLOSE. Beside
// an instance that was passed over, under a further name that a later start asks as well.
// False when no name can be taken.
bool RegisterWindowClass(const char* className);
void UnregisterWindowClass();

//----------------------------------------------------------------------------------------------
// The machine (system_info.cpp)
//----------------------------------------------------------------------------------------------

// Processors this process may run on (its affinity mask, so `taskset` counts), at least 1.
int ProcessorCount();
// Bytes that can still be allocated without swapping: the kernel's MemAvailable, or less where
// the process's control group (v2 or v1) has a memory limit that its use comes close to; 0
// when no figure can be read.
uint64_t AvailableMemory();
// Address space the process may still map under its RLIMIT_AS (the limit less VmSize); 0 when
// the address space is not limited.
uint64_t AddressSpaceLeft();
// Address space a new thread takes once it allocates: its stack and the allocator's arena that
// it gets (reserved whole, and counted against RLIMIT_AS even where it is not touched), unless
// the threads share their arenas (ShareArenasUnderAddressLimit).
uint64_t AddressSpaceOfThread();
// Under an RLIMIT_AS limit, has the threads share two allocator arenas instead of taking one of
// 64 MiB of address space each: with the driver's dozens of threads those reservations alone
// would fill a limit of a gigabyte or two, and its shader compiler fails on the first mapping
// refused. To be called before any thread starts; nothing without a limit.
void ShareArenasUnderAddressLimit();
// Lowers the calling thread's scheduling priority below the process's other threads (once;
// later calls do nothing): for helpers that must leave the processor to a thread they wait
// on. Implemented in thread_priority.cpp.
void YieldPriorityOfThisThread();
// Asks for the memory of a large buffer not yet touched to come in large pages: a face buffer
// of tens of megabytes is then faulted in a few dozen steps instead of thousands, which
// threads filling buffers side by side otherwise queue for. A hint; nothing changes when the
// system declines.
void PreferLargePages(void* memory, size_t bytes);
// Starts the program once more, at once, with the C library's allocator asking for large pages
// for its large blocks (glibc's tunable glibc.malloc.hugetlb, read only when a process starts),
// where the system gives large pages on request only: the graphics driver's textures (llvmpipe
// clears each, 45 MB for a face of 4096) then cost a quarter of the time. Returns when nothing
// is to be gained (large pages always or never given, the tunable already set) or the start
// failed; the program goes on as it is then. The restarted program keeps the process name it
// had and takes the tunable out of its environment again (a user's own setting stays), so
// that the programs it starts run as they would have without it.
void RestartWithLargePageAllocations(char** argv);

}  // namespace zelvo::platform
