// The host layer on Windows: kernel32 and user32 are the real DLLs, so only
// the start-up hooks are left, and there is nothing for them to do.

#include "host.h"

// LoadLibraryA looks in the executable's folder first.
void host::set_library_dir(const char*) {}

// Allegro for Windows installs no signal handlers.
void host::set_signal_restorer(void (*)()) {}

// No Xlib on Windows: Allegro's window is a Windows window.
void host::set_display_lost(void (*)(bool)) {}
void host::watch_display() {}
