// Tools (tools.fth)
//
// Words for looking at the system from the console: words, see, .h and
// bytes. Nothing of the system loads this file; `fload tools.fth` adds
// these words to the forth list. see disassembles through Capstone
// (libcapstone.so.4, Debian's libcapstone4:i386; on Windows the
// libcapstone.dll the build makes); without it, see says so
// in one line and the other words work as usual. The terminal's width for
// words comes from the C library (libc.so.6, or msvcrt.dll on Windows): the
// terminal itself, else COLUMNS, else 80.

forth
// The heads of the two lists, whichever list is current.
: (forth)  [ forth last ] literal ;        ( -a, the forth list's head cell )
: (macro)  [ macro last forth ] literal ;  ( -a, the macro list's head cell )

// Hexadecimal, whatever base holds, which is given back.
: zeros ( n-, writes n zeros; nothing for n <= 0 )  0 more for 48 emit loop ;; then drop ;
: .hex ( nw-, writes n in hexadecimal, zero-filled to w digits at least )
   base @ push 16 base ! push # pop over - + zeros type pop base ! ;
: (zcount) ( z-an, the string of a zero-terminated text )  -1 begin 1 + 2dup + c@ 0 = until ;

// The newest header of list l whose xt is x; 0 when there is none.
: (header) ( xl-h )  begin @ zero nip ;; then 2dup 4 + @ xor zero drop nip ;; then drop again ;
// After find or mfind: ( x -- x -1 ) for a word found, ( a n -- 0 ) for a
// name not found; an xt lies far above 255, the longest name's length.
: (found) ( x-xf )  dup -256 and if -1 ;; then 2drop 0 ;

// --- bytes ---------------------------------------------------------------------

: (row) ( an-a, writes the n bytes from a, each after a blank; a steps past them )
   for dup c@ space 2 .hex 1 + loop ;
// The address, then up to 16 bytes, a line at a time.
: bytes ( an-, writes the n bytes from a in hexadecimal, 16 a line after their address )
   begin 0 less= 2drop ;; then over 8 .hex dup 16 max rot over (row) -rot - + 10 emit again ;

// --- .h --------------------------------------------------------------------------

: (.h) ( h-, writes the header at h: its address, link, xt and name )
   dup 8 .hex (") : link) type space dup @ 8 .hex (")  xt) type space
   dup 4 + @ 8 .hex space 8 + count type 10 emit ;
variable (hits)    ( the headers .h has written for the name )
: (.hl) ( xl-, writes list l's header of xt x )  (header) -zero (.h) 1 (hits) +! ;; then drop ;
: .h ( -, writes the newest header of the next word in the forth list, then in the macro list )
   0 (hits) !  32 parse 2dup find (found) if (") forth ) type (forth) (.hl) then
   2dup mfind (found) if (") macro ) type (macro) (.hl) then
   (hits) @ if 2drop ;; then unknown ;

// --- words ---------------------------------------------------------------------

: (libc) ( -, makes the C library current: libc.so.6, else msvcrt.dll )
   (") libc.so.6) from  lib @ -zero drop ;; then drop (") msvcrt.dll) from ;
(libc)
// msvcrt has no ioctl: there it fails, as ioctl does on no terminal.
: ioctl() ( hna-n )  [ " ioctl proc ] literal zero drop drop drop drop -1 ;; then drop
   [ " ioctl 3 cimport ] ;
: getenv() ( z-z )  [ " getenv 1 cimport ] ;
: atoi() ( z-n )  [ " atoi 1 cimport ] ;
create (winsize)  8 allot    ( rows, columns and two more 16-bit fields )
// TIOCGWINSZ on standard output, else the variable COLUMNS, else 80.
: (columns) ( -n, the width of the terminal )
   1 $5413 (winsize) ioctl() zero drop (winsize) 2 + @ $ffff and -zero ;; then then drop
   (") COLUMNS) z$ getenv() -zero atoi() 0 more ;; then then drop 80 ;
variable (width)   ( the line's width for words )
variable (col)     ( the characters written on the line so far )
: (newline) ( -, ends the line )  10 emit 0 (col) ! ;
// A name of c characters starts a new line unless it fits on this one.
: (fit) ( c- )  (col) @ zero drop drop ;; then + 1 + (width) @ more 2drop (newline) ;;
   then 2drop space 1 (col) +! ;
: (word) ( ac-, writes a name where it fits )  dup (fit) dup (col) +! type ;
: (names) ( l-, writes the names of list l, newest first )
   0 (col) !  begin @ zero drop ;; then dup 8 + count (word) again ;
: words ( -, writes the names of the forth list, then the macro list, newest first )
   (columns) (width) !  (forth) (names) (newline) (macro) (names) (newline) ;

// --- see -----------------------------------------------------------------------

// Capstone: libcapstone.so.4 here, the Windows build's libcapstone.dll
// beside quorvadine.exe there. The DLL, built by mingw-w64, aligns
// cs_insn's 64-bit address to 8 bytes: every field after it lies 4 bytes
// further on.
variable (cs-pad)                       ( 4 for the DLL's layout of cs_insn, else 0 )
: (capstone-from) ( -, makes Capstone's library current: libcapstone.so.4, else libcapstone.dll )
   (") libcapstone.so.4) from  lib @ -zero drop ;; then drop
   4 (cs-pad) !  (") libcapstone.dll) from ;
(capstone-from)
: (capstone)  [ lib @ ] literal ;       ( -h, the library, 0 when it is missing )
: cs_open() ( nna-n )  [ " cs_open 3 cimport ] ;
: cs_disasm() ( hacnnna-n )  [ " cs_disasm 7 cimport ] ;
: cs_free() ( an- )  [ " cs_free 2 cimport ] drop ;
create (cs)  0 ,                        ( Capstone's handle for 32-bit x86 )
// CS_ARCH_X86 is 3, CS_MODE_32 is 4.
: (open) ( -, opens the handle, when there is a library )  (capstone) 0; 3 4 (cs) cs_open() drop ;
(open)
// A cs_insn, as Capstone 4 lays it for i386: its size is the 16-bit field
// at 12, the mnemonic a zero-terminated text at 30, the operands one at 62,
// each (cs-pad) further on in the DLL.
variable (insn)    ( the instruction that cs_disasm hands out )
variable (at)      ( the instruction see is at )
variable (end)     ( the farthest forward branch target seen: see goes on up to it )
variable (limit)   ( where see stops in any case )
// The call of (dovar) that a created word starts with.
: (dovar)  [ ' h0 dup 1 + @ + 5 + ] literal ;  ( -x, the run-time of created words )

: (b) ( n-b, the byte n places past the instruction )  (at) @ + c@ ;
: (pad) ( n-, blanks past n bytes' hexadecimal: to the width of 7 bytes, then two )
   7 swap - + 0 more for 32 emit 32 emit 32 emit loop 0 then drop space space ;
: (.name) ( h-, the name of header h, as a comment )
   space space 40 emit space 8 + count type space 41 emit ;
: (callee) ( x-, names the word at x when a header has it as its xt )
   dup (forth) (header) -zero nip (.name) ;; then drop (macro) (header) -zero (.name) ;; then drop ;
: (target) ( -x, where the call or jump at the instruction leads )  (at) @ 1 + @ (at) @ + 5 + ;
: (text) ( -, the instruction's text, and the word a call or jump leads to )
   (insn) @ 30 + (cs-pad) @ + (zcount) type  (insn) @ 62 + (cs-pad) @ + (zcount) -zero space then type
   0 (b) dup $e8 = swap $e9 = or if (target) (callee) then ;
// One line: the address, the bytes, the instruction; n is its size. A byte
// that no instruction starts with is a line of its own.
: (line) ( a-n )  dup 8 .hex space
   (cs) @ over 16 3 pick 0 1 (insn) cs_disasm() zero drop c@ space 2 .hex 1 (pad)
      (") .byte) type 10 emit 1 ;; then drop
   (insn) @ 12 + (cs-pad) @ + @ $ffff and swap over (row) drop dup (pad) (text) 10 emit
   (insn) @ 1 cs_free() ;

// A conditional jump forward moves (end) up to its target.
: (ahead) ( x- )  (end) @ more drop (end) ! ;; then 2drop ;
: (branch) ( -, notes where a conditional jump at the instruction leads )
   0 (b) $f0 and $70 = if 1 (b) 128 xor -128 + (at) @ + 2 + (ahead) ;; then
   0 (b) $0f = if 1 (b) $f0 and $80 = if (at) @ 2 + @ (at) @ + 6 + (ahead) then then ;
// A return or an unconditional jump: C3, C2, E9, EB, FF /4, FF /5.
: (final) ( -f )  0 (b) dup $c3 = swap dup $c2 = swap dup $e9 = swap dup $eb = swap
   $ff = 1 (b) $38 and dup $20 = swap $28 = or and or or or or ;
: (created) ( -f, whether the instruction calls the run-time of created words )  0 (b) $e8 = (target) (dovar) = and ;

// From the xt to the return or jump that ends the last path, 4096 bytes at
// most; a created word shows only its call of (dovar).
: (see) ( x- )  (capstone) zero drop drop (") see: neither libcapstone.so.4 nor libcapstone.dll could be loaded) (say) ;;
   then drop  dup (at) ! dup (end) ! 4096 + (limit) !
   begin (at) @ (line) push (branch) (created) (final) pop (at) +!
      (at) @ (end) @ > and or  (at) @ (limit) @ < not or until ;
: see ( -, disassembles the next word: the forth list's, else the macro list's )
   32 parse 2dup find (found) if nip nip (see) ;; then 2dup mfind (found) if nip nip (see) ;; then
   unknown ;
