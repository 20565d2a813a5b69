// Hardware faults in code that the main thread runs do not end the
// session: they are reported and the console loop starts again.
#pragma once

namespace kernel {
class Kernel;
void install_fault_handlers(const Kernel& k);
}  // namespace kernel
