// Strings and foreign imports
//
// A string is a pair ( a n ), the count on top. The pool keeps copies for
// the whole run; zpad holds one zero-terminated name for the host at a
// time. What does not fit keeps what does and says so in one line.

forth
: (say) ( an- )  htype 10 hemit ;    ( writes a message line through htype and hemit )
macro
// Lays the pair of the text up to the next ), a message. This form points
// into the text being compiled: the bootstrap text stays in memory. The
// end of the bootstrap replaces it with one that copies.
: (")  41 parse swap m: literal m: literal ;  ( -an, the message: lays two literals )
forth

// st0: a cell holding the pool's next free byte, then the 16384-byte pool.
create st0  here 4 + ,  16384 allot
// zpad: one zero-terminated name for the host, 256 characters and the 0.
create zpad  257 allot
: string ( an-an, a copy of the string in the pool )  0 min [ st0 4 + 16384 + ] literal st0 @ - +     ( room left in the pool )
   more nip dup (") string pool full: string cut short) (say) then drop
   dup push st0 @ dup push cmove pop pop dup st0 +! ;
// Lays two literals: the pool copy's address and the count.
: $compile ( an-, compiles the string, a copy in the pool: lays two literals )  string swap m: literal m: literal ;
: z$ ( an-z, the string as a zero-terminated name in zpad )  0 min 256 more drop 256 (") name longer than 256 characters cut short) (say) then
   dup push zpad cmove 0 pop zpad + c! zpad ;
: count ( a-an, the string of a counted string: its bytes and length )  dup 1 + swap c@ ;
: "  32 parse ;                ( -an, the next word of the line, not copied )

variable lib    ( the library that proc looks names up in )
: from ( an-, loads the library named by the string; proc then looks names up in it )  z$ LoadLibrary lib ! ;
: proc ( an-a, the address of the export named by the string in lib's library )  z$ lib @ GetProcAddress ;
// Run between [ and ] in a definition: looks the export up now and lays
// 29 bytes, the literals of its address and of k, then a call of a bridge.
: import ( ank- )  push proc m: literal pop m: literal [ ' pascal_invoke ] literal compile ;
: cimport ( ank-, what import does, for a function whose caller removes the arguments )  push proc m: literal pop m: literal [ ' c_invoke ] literal compile ;
// A header whose code starts at here; lays nothing: -5 takes back the
// 5-byte call of (dovar) that (create) laid.
: (:) ( an-, a header named by the string, whose code starts at here )  (create) -5 h0 +! ;
// ( export word -- ) the word pushes the export's address: lays a literal
// and C3, 13 bytes.
: cvar ( anan-, makes the word named by the second string push the address of the export named by the first )  (:) proc m: literal m: ;; ;
