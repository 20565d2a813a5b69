// Allegro draws through X11 here, and Xlib's own handlers end the process
// on an error: a request on a window that another client destroyed, or a
// connection to the display that is lost. Once Allegro is up, the host puts
// handlers of its own in their place, which tell the owner of the session
// instead, so that it can end the session cleanly. libX11 is the copy that
// Allegro brought in; nothing is linked against it.

#include "host.h"

#include <dlfcn.h>
#include <unistd.h>

namespace {

// The leading fields of Xlib's XErrorEvent, as laid out for i386.
struct XErrorEvent {
    int type;
    void* display;
    unsigned long resourceid;
    unsigned long serial;
    unsigned char error_code;
    unsigned char request_code;
    unsigned char minor_code;
};
constexpr unsigned char kBadWindow = 3, kBadDrawable = 9;

using ErrorHandler = int (*)(void*, XErrorEvent*);
using IOErrorHandler = int (*)(void*);

void (*lost)(bool connection) = nullptr;

// Any thread that made the failing request. A window or drawable that is
// gone means the window is; any other error is left alone, as a request
// that failed.
int on_error(void*, XErrorEvent* e) {
    if ((e->error_code == kBadWindow || e->error_code == kBadDrawable) && lost) lost(false);
    return 0;
}

// Xlib ends the process if this returns.
int on_io_error(void*) {
    if (lost) lost(true);
    _exit(1);
}

}  // namespace

void host::set_display_lost(void (*handler)(bool connection)) { lost = handler; }

void host::watch_display() {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!x11) return;
    using SetError = ErrorHandler (*)(ErrorHandler);
    using SetIOError = IOErrorHandler (*)(IOErrorHandler);
    if (auto set = reinterpret_cast<SetError>(dlsym(x11, "XSetErrorHandler"))) set(on_error);
    if (auto set = reinterpret_cast<SetIOError>(dlsym(x11, "XSetIOErrorHandler"))) set(on_io_error);
    dlclose(x11);  // Allegro keeps it loaded
}
