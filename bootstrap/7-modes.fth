// Compile modes
//
// The exact mode, the default, lays the bytes that the macros give. The
// optimising mode keeps items of the stack in registers and constants in
// the compiler while a definition compiles, and lays its own code for the
// words it knows; quorvadine --optimize switches it on after the bootstrap.

forth
variable (optimize)                 ( -a, the mode's cell: not 0 while definitions compile optimised )
: optimize  -1 (optimize) ! ;       ( -, the definitions that follow compile in the optimising mode: the same results, other bytes; a call, [, a jump target and a word it does not know end its model )
: -optimize  0 (optimize) ! ;       ( -, the definitions that follow compile in the exact mode )
