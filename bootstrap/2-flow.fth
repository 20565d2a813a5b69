// Flow-control macros
//
// A conditional lays a test and a short jump with a 00 displacement and
// leaves the address after it; the kernel's then fills the displacement in
// and lays the landing 90. The tests keep their operands. Comparisons are
// signed. Loops jump back with 32-bit displacements: here - + -4 + gives
// start - (address of the rel32 field) - 4.

forth
: cmp ?lit if $f881 2, , ;; then $0639 2, ;  ( xy-xy, compares, for the jump that follows: lays 39 06; n: 81 F8 n )
: ora $c00b 2, ;                              ( n-n, sets the flags from n: lays 0B C0 )
: cj  1, $00 1, here ;                        ( opcode -- a, a short jump to be filled in by then: lays the opcode and 00 )

macro
: -zero  ora $74 cj ;        ( n -- n, body when n <> 0: lays 0B C0 74 00 )
: zero  ora $75 cj ;         ( n -- n, body when n = 0: lays 0B C0 75 00 )
: less  cmp $7d cj ;         ( x y -- x y, body when x < y: lays cmp 7D 00 )
: more  cmp $7e cj ;         ( x y -- x y, body when x > y: lays cmp 7E 00 )
: less=  cmp $7f cj ;        ( x y -- x y, body when x <= y: lays cmp 7F 00 )
: more=  cmp $7c cj ;        ( x y -- x y, body when x >= y: lays cmp 7C 00 )
: negative  ora $79 cj ;     ( n -- n, body when n < 0: lays 0B C0 79 00 )

// Flags: 3B 06 AD, the jump word, 0B 00 00 00, mov eax -1, jmp 6, mov eax 0.
: = ( nn-f, true when equal: lays 3B 06 AD 0F 85 0B 00 00 00 C7 C0 FF FF FF FF E9 06 00 00 00 C7 C0 00 00 00 00 ) $850f
: (?) ( nn-f, the flag code of =, > and < for the jump word below: lays 3B 06 AD, the jump word, 0B 00 00 00 and the rest ) $063b 2, m: drop 2, $b ,
   $c0c7 2, -1 , $e9 1, 6 , $c0c7 2, 0 , ;
: > ( nn-f, true when the second is greater: lays what = lays with 0F 8D ) $8d0f m: (?) ;
: < ( nn-f, true when the second is less: lays what = lays with 0F 8E ) $8e0f m: (?) ;

// Bounds: min leaves the larger of the two, max the smaller.
: min ( nn-n, the larger of the two: lays 8B D8 AD 3B C3 7F 02 8B C3 )  $027f
: (which)  $d88b 2, m: drop $c33b 2, 2, $c38b 2, ;
                    ( nn-n, the code of min and max for the jump below: lays 8B D8 AD 3B C3 7F 02 8B C3; max 7C 02 )
: max  $027c m: (which) ;   ( nn-n, the smaller of the two: lays 8B D8 AD 3B C3 7C 02 8B C3 )

// Loops. for ( n -- ) keeps the count on the return stack; loop counts it
// down and leaves at 0, so a count must be at least 1. again is a call of
// the start that the ; after it turns into a jump.
: for  here m: push ;        ( n-, a loop of n passes up to loop: lays 50 AD )
// A loop's start is a jump target: a literal laid just before it must not
// be folded into the macro after it, so begin then lays a 90 first.
: begin  here -6 + @ $ffff and $c0c7 = if $90 1, then here ;
                             ( -, a loop's start for until or again: lays nothing; 90 after a literal )
: until  $adc009 3, $840f 2, here - + -4 + , ;
                             ( n-, back to begin while n is 0: lays 09 C0 AD 0F 84 rel32 )
: again  compile ;           ( -, back to begin for ever, a jump once ; follows: lays E8 rel32 )
: loop  m: pop $48 1, $c009 2, $850f 2, here - + -4 + , m: drop ;
                             ( -, counts down and back to for until the count is 0: lays pop 48 09 C0 0F 85 rel32 AD )
