macro
: (  ') parse drop drop ;
: //  10 parse drop drop ;
forth
: (  ') parse drop drop ;
: //  10 parse drop drop ;
// Inline machine-code macros
//
// The comment words above come first, once in each list, so that nothing
// before them may be a comment. Every macro below lays its bytes at here
// while a definition is compiled; numbers are the bytes read from the
// right ($0687 2, lays 87 06). A macro with a folded form starts with
// ?lit: after a compiled literal n it lays one instruction holding n.
// Registers: EAX top of stack, ESI the rest, ESP returns, EBP is a.

macro
: f:  32 parse find compile ;    ( compiles a call of the next word, forth list )
: m:  32 parse mfind compile ;   ( the same from the macro list: lays its code later )
: swap  $0687 2, ;                         ( lays 87 06 )
: dup  $fc4689 3, $fc768d 3, ;             ( lays 89 46 FC 8D 76 FC )
: over  m: dup $04468b 3, ;                ( lays dup 8B 46 04 )
: nip  $04c683 3, ;                        ( lays 83 C6 04 )
: +  ?lit if $81 1, $c0 1, , ;; then $0603 2, m: nip ;
                                           ( lays 03 06 83 C6 04; n: 81 C0 n )
: -  $d8f7 2, ;                            ( negates: lays F7 D8 )
: @  ?lit if m: dup $058b 2, , ;; then $008b 2, ;
                                           ( lays 8B 00; n: dup 8B 05 n )
: !  ?lit if $0589 2, , m: drop ;; then $adc289 3, $ad0289 3, ;
                                           ( lays 89 C2 AD 89 02 AD; n: 89 05 n AD )
: +!  ?lit if $0501 2, , m: drop ;; then $011e8b 3, $adad18 3, ;
                                           ( lays 8B 1E 01 18 AD AD; n: 01 05 n AD )
// A second entry point inside a definition: the code before it runs on
// into the code after it. Not aligned. -5 takes back the 5-byte call of
// (dovar) that create laid, so the word's code starts at its xt.
: :  create -5 h0 +! ;

// Two-operand logic: the opcode word's low byte is the opcode with eax,
// [esi], its high byte the ModRM 06; opcode + 2 is the form with imm32.
: xor  $0633
: (bin)  ?lit if swap 2 + 1, , ;; then 2, m: nip ;
                                           ( xor lays 33 06 83 C6 04; n: 35 n )
: and  $0623 m: (bin) ;                    ( lays 23 06 83 C6 04; n: 25 n )
: or  $060b 2, m: nip ;                    ( lays 0B 06 83 C6 04 )
: c@  ?lit if m: dup $05b60f 3, , ;; then $00b60f 3, ;
                                           ( lays 0F B6 00; n: dup 0F B6 05 n )
: c!  ?lit if $0588 2, , m: drop ;; then $adc289 3, $ad0288 3, ;
                                           ( lays 89 C2 AD 88 02 AD; n: 88 05 n AD )
: u+  $ad044601 , ;                        ( x y n -- x+n y: lays 01 46 04 AD )
: *  $26f7 2, m: nip ;                     ( unsigned: lays F7 26 83 C6 04 )
: /  $adc389 3, $fbf799 3, ;               ( signed: lays 89 C3 AD 99 F7 FB )
: mod  m: / $d089 2, ;                     ( lays / 89 D0 )
: push  $ad50 2, ;                         ( lays 50 AD )
: pop  $04ee83 3, $580689 3, ;             ( lays 83 EE 04 89 06 58 )
: 2*  $01e0c1 3, ;                         ( lays C1 E0 01 )
: 2/  $01e8c1 3, ;                         ( logical: lays C1 E8 01 )
: not  $fff083 3, ;                        ( lays 83 F0 FF )
: r  m: dup $24048b 3, ;                   ( lays dup 8B 04 24 )
: nop  $90 1, ;                            ( lays 90 )
: a!  $ade88b 3, ;                         ( lays 8B E8 AD )
: @+  m: dup $00458b 3, $04c583 3, ;       ( lays dup 8B 45 00 83 C5 04 )
: a  m: dup $c58b 2, ;                     ( lays dup 8B C5 )
: !+  ?lit if $0045c7 3, , $04c583 3, ;; then $004589 3, $04c583 3, m: drop ;
                                   ( lays 89 45 00 83 C5 04 AD; n: C7 45 00 n 83 C5 04 )
: */  $adc88b 3, $f9f72ef7 , m: nip ;      ( lays 8B C8 AD F7 2E F7 F9 83 C6 04 )
: cells  m: 2* m: 2* ;                     ( lays C1 E0 01 C1 E0 01 )
: 2drop  m: drop m: drop ;                 ( lays AD AD )
: 2dup  m: over m: over ;                  ( lays over over, 18 bytes )
// The count of a for loop minus one: r, then add eax, -1 folded by +.
: i  m: r -1 m: literal m: + ;             ( lays dup 8B 04 24 81 C0 FF FF FF FF )

forth
: align  here 32 mod -32 + - 31 and h0 +! ;
// From here on every colon definition begins on a 32-byte boundary.
: :  align create -5 h0 +! ] ;
: rot  push swap pop swap ;
: -rot  swap push swap pop ;
