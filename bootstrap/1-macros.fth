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
//
// ( ( - ) a comment: skips the text up to the next ); lays nothing.
// // ( - ) a comment: skips the rest of the line; lays nothing.

macro
: f:  32 parse find compile ;    ( -, compiles a call of the next word, forth list: lays E8 rel32 )
: m:  32 parse mfind compile ;   ( -, compiles a call of the next macro, which lays its code later: lays E8 rel32 )
: swap  $0687 2, ;                         ( xy-yx, swaps the top two: lays 87 06 )
: dup  $fc4689 3, $fc768d 3, ;             ( x-xx, a copy of the top item: lays 89 46 FC 8D 76 FC )
: over  m: dup $04468b 3, ;                ( xy-xyx, a copy of the second item: lays dup 8B 46 04 )
: nip  $04c683 3, ;                        ( xy-y, drops the second item: lays 83 C6 04 )
: +  ?lit if $81 1, $c0 1, , ;; then $0603 2, m: nip ;
                                           ( nn-n, adds: lays 03 06 83 C6 04; n: 81 C0 n )
: -  $d8f7 2, ;                            ( n-n, negates: lays F7 D8 )
: @  ?lit if m: dup $058b 2, , ;; then $008b 2, ;
                                           ( a-n, fetches a cell: lays 8B 00; n: dup 8B 05 n )
: !  ?lit if $0589 2, , m: drop ;; then $adc289 3, $ad0289 3, ;
                                ( na-, stores n at a: lays 89 C2 AD 89 02 AD; n: 89 05 n AD )
: +!  ?lit if $0501 2, , m: drop ;; then $011e8b 3, $adad18 3, ;
                                ( na-, adds n to the cell at a: lays 8B 1E 01 18 AD AD; n: 01 05 n AD )
// A second entry point inside a definition: the code before it runs on
// into the code after it. Not aligned. -5 takes back the 5-byte call of
// (dovar) that create laid, so the word's code starts at its xt.
: :  create -5 h0 +! ;                     ( - lays nothing )

// Two-operand logic: the opcode word's low byte is the opcode with eax,
// [esi], its high byte the ModRM 06; opcode + 2 is the form with imm32.
: xor ( nn-n, exclusive or: lays 33 06 83 C6 04; n: 35 n )  $0633
: (bin)  ?lit if swap 2 + 1, , ;; then 2, m: nip ;
                    ( nn-n, the code of xor and and for the opcode word below: lays it and nip; n: opcode + 2, n )
: and  $0623 m: (bin) ;                    ( nn-n, bitwise and: lays 23 06 83 C6 04; n: 25 n )
: or  $060b 2, m: nip ;                    ( nn-n, bitwise or: lays 0B 06 83 C6 04 )
: c@  ?lit if m: dup $05b60f 3, , ;; then $00b60f 3, ;
                                           ( a-n, fetches a byte: lays 0F B6 00; n: dup 0F B6 05 n )
: c!  ?lit if $0588 2, , m: drop ;; then $adc289 3, $ad0288 3, ;
                           ( na-, stores the low byte of n at a: lays 89 C2 AD 88 02 AD; n: 88 05 n AD )
: u+  $ad044601 , ;                        ( x y n -- x+n y, adds n to the third item: lays 01 46 04 AD )
: *  $26f7 2, m: nip ;                     ( nn-n, multiplies, unsigned: lays F7 26 83 C6 04 )
: /  $adc389 3, $fbf799 3, ;               ( nn-n, divides, signed: lays 89 C3 AD 99 F7 FB )
: mod  m: / $d089 2, ;                     ( nn-n, the remainder of / : lays / 89 D0 )
: push  $ad50 2, ;                         ( x-, moves the top item to the return stack: lays 50 AD )
: pop  $04ee83 3, $580689 3, ;             ( -x, moves the return stack's top here: lays 83 EE 04 89 06 58 )
: 2*  $01e0c1 3, ;                         ( n-n, shifts left by one: lays C1 E0 01 )
: 2/  $01e8c1 3, ;                         ( n-n, shifts right by one, logical: lays C1 E8 01 )
: not  $fff083 3, ;                        ( n-n, inverts every bit: lays 83 F0 FF )
: r  m: dup $24048b 3, ;                   ( -x, a copy of the return stack's top: lays dup 8B 04 24 )
: nop  $90 1, ;                            ( -, does nothing: lays 90 )
: a!  $ade88b 3, ;                         ( a-, sets the address register a: lays 8B E8 AD )
: @+  m: dup $00458b 3, $04c583 3, ;       ( -n, fetches the cell at a, then a steps a cell: lays dup 8B 45 00 83 C5 04 )
: a  m: dup $c58b 2, ;                     ( -a, the address register: lays dup 8B C5 )
: !+  ?lit if $0045c7 3, , $04c583 3, ;; then $004589 3, $04c583 3, m: drop ;
          ( n-, stores n at a, then a steps a cell: lays 89 45 00 83 C5 04 AD; n: C7 45 00 n 83 C5 04 )
: */  $adc88b 3, $f9f72ef7 , m: nip ;      ( nnn-n, n1 times n2 over n3, signed, with a 64-bit product: lays 8B C8 AD F7 2E F7 F9 83 C6 04 )
: cells  m: 2* m: 2* ;                     ( n-n, n cells in bytes: lays C1 E0 01 C1 E0 01 )
: 2drop  m: drop m: drop ;                 ( xx-, drops the top two: lays AD AD )
: 2dup  m: over m: over ;                  ( xy-xyxy, copies the top two: lays over over, 18 bytes )
// The count of a for loop minus one: r, then add eax, -1 folded by +.
: i  m: r -1 m: literal m: + ;             ( -n, lays dup 8B 04 24 81 C0 FF FF FF FF )

forth
: align  here 32 mod -32 + - 31 and h0 +! ;  ( -, moves here up to the next 32-byte boundary )
// From here on every colon definition begins on a 32-byte boundary.
: :  align create -5 h0 +! ] ;             ( -, starts a definition named by the next word, aligned )
: rot  push swap pop swap ;                ( xyz-yzx, the third item comes to the top )
: -rot  swap push swap pop ;               ( xyz-zxy, the top item goes under the next two )
