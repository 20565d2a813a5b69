// The host layer on Windows: kernel32 and user32 are the real DLLs, so only
// the start-up hooks are left.

#include "host.h"

namespace {
HANDLE console_in = nullptr;
DWORD console_mode = 0;
bool console_mode_noted = false;
}  // namespace

// LoadLibraryA looks in the executable's folder first.
void host::set_library_dir(const char*) {}

void host::note_console_mode() {
    console_in = GetStdHandle(STD_INPUT_HANDLE);
    console_mode_noted = GetConsoleMode(console_in, &console_mode) != 0;
}

// Echo "can be used only if the ENABLE_LINE_INPUT mode is also enabled":
// Windows refuses such a mode and the console stays as it was.
void host::settle_console_mode() {
    DWORD now = 0;
    if (!console_mode_noted || !GetConsoleMode(console_in, &now)) return;
    if ((now & ENABLE_ECHO_INPUT) && !(now & ENABLE_LINE_INPUT))
        SetConsoleMode(console_in, console_mode);
}

// Allegro for Windows installs no signal handlers.
void host::set_signal_restorer(void (*)()) {}

// Allegro's window, once it has one, is watched from a thread of its own,
// every 50 ms. On Windows a window that is destroyed is no window any
// more (Allegro's WM_DESTROY also leaves win_get_window 0). Under wine a
// window destroyed on the X server by another client (xdotool
// windowclose) stays a window here, but wine takes away the property in
// which it notes the window's X window. Either way the window is gone,
// and `lost` is told, once.
namespace {
void (*lost)(bool connection) = nullptr;
constexpr DWORD kWatchMilliseconds = 50;
// The watcher ends when stop is set; the process waits for it before it
// ends, since wine could crash ending a process while another thread of
// it was still being stopped.
HANDLE stop = nullptr, watcher = nullptr;
const char kWineWindow[] = "__wine_x11_whole_window";

DWORD WINAPI watch(void*) {
    HWND window = nullptr;
    bool had_x_window = false;
    while (WaitForSingleObject(stop, kWatchMilliseconds) == WAIT_TIMEOUT) {
        HMODULE allegro = GetModuleHandleA("alleg42.dll");
        if (!allegro) continue;
        auto get = reinterpret_cast<HWND (*)()>(
            reinterpret_cast<void*>(GetProcAddress(allegro, "win_get_window")));
        if (!get) return 0;
        const HWND now = get();
        if (!window) {
            window = now;
        } else if (now != window || !IsWindow(window) ||
                   (had_x_window && !GetPropA(window, kWineWindow))) {
            lost(false);
            return 0;
        }
        if (window && GetPropA(window, kWineWindow)) had_x_window = true;
    }
    return 0;
}
}  // namespace

void host::set_display_lost(void (*handler)(bool connection)) {
    lost = handler;
    stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stop) watcher = CreateThread(nullptr, 0, watch, nullptr, 0, nullptr);
}

void host::stop_watching() {
    if (!watcher || GetCurrentThreadId() == GetThreadId(watcher)) return;
    SetEvent(stop);
    WaitForSingleObject(watcher, 1000);
}
void host::watch_display() {}
