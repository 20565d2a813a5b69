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

// No Xlib on Windows: Allegro's window is a Windows window.
void host::set_display_lost(void (*)(bool)) {}
void host::watch_display() {}
