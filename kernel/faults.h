// Hardware faults, a library's abort and Ctrl-C in code that the main
// thread runs do not end the session: they are reported and the console
// loop starts again.
#pragma once

#include "image.h"

namespace kernel {
class Kernel;
// Installs the handlers; a failure ends start-up with a message.
void install_fault_handlers(const Kernel& k, const image::Layout& layout);
// Sets the same handlers again, after a library replaced them with its own.
void reinstall_fault_handlers();
}  // namespace kernel
