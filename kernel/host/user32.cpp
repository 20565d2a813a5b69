// user32 on Linux. The window belongs to Allegro on X11, which offers no
// call to move it from here: window-manager requests do nothing and report
// success.

#include "host.h"

extern "C" BOOL WINAPI MoveWindow(uint32_t, int32_t, int32_t, int32_t, int32_t, BOOL) {
    return 1;
}
