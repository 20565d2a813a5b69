// Hardware faults, a library's abort and Ctrl-C in code that the main
// thread runs do not end the session: they are reported and the console
// loop starts again. Whatever ends the process instead (bye, the end of
// the input, a signal that ends it, a lost window or display) goes through
// (end), which runs the exit vector first.
#pragma once

#include <cstdint>

#include "image.h"
#include "kernel.h"
#include "messages.h"

namespace kernel {
class Kernel;

// Why the process ends, in (end-reason): a signal number s ends it as
// kEndSignal + s, by that signal.
enum End : uint32_t {
    kEndExit = 0,      // bye, the end of the input: exit code 0
    kEndWindow = 1,    // the window was destroyed: exit code 1
    kEndDisplay = 2,   // the connection to the display was lost: exit code 1
    kEndSignal = 256,
};

// Installs the handlers; a failure ends start-up with a message.
void install_fault_handlers(const Kernel& k, const image::Layout& layout);
// Sets the same handlers again, after a library replaced them with its own.
void reinstall_fault_handlers();
// From any thread: the window is gone (connection false) or the display
// (true). The main thread is sent to (end), at once for a lost display,
// otherwise once it runs in the image again. Does not return for a lost
// display, which Xlib's handler must not do either.
void display_lost(bool connection);

// (end) begins: a signal or a lost window that still waited for the main
// thread takes the place of `reason` in (end-reason); the length of what
// is to be said about it (none: 0) is in the message text.
extern "C" uint32_t begin_end(uint32_t reason);
// A bridge's library call is back while (waiting) is set: what the bridge
// does now that the main thread may be left, 0 go on, 1 go to (end) with
// (end-reason) set, 2 go to (abort) with the report in the message text.
// The first to clear (waiting), this or the poll, takes the interrupt or end.
extern "C" uint32_t back_in_image();

// What back_in_image does once it has taken what waited: an end that waits
// (`pending`, 0 for none) before an interrupt.
inline uint32_t take_back(Cells& cells, uint32_t pending) {
    if (cells.ending) return 0;
    if (pending) {
        cells.end_reason = pending;
        return 1;
    }
    if (!cells.interrupted) return 0;
    cells.fault_length = message_interrupted();
    return 2;
}
// Ends the process as the reason says, once (end) has run the exit vector.
extern "C" [[noreturn]] void finish_process(uint32_t reason);
}  // namespace kernel
