// Standard words

forth
: variable  create 0 , ;          ( -, makes the next word a variable: a cell, 0 at first )
// Bytes that already hold n are skipped a cell at a time, and rep stosb
// stores n from the first that differs: a fill of fresh memory reads its
// pages and writes none. Start-up with the editor outline, which allots
// 32 MiB of blocks, measured 33 ms with rep stosb alone and 18 ms so; most
// of what remains is a page fault for each page read. A count of 0 or less
// stores nothing.
: cfill ( acn-, stores n into the c bytes at a )  [ $0e8b 2, $047e8b 3, $c0b60f 3, $c069 2, $01010101 ,
                           ( mov ecx,[esi]; mov edi,[esi+4]; eax := n in every byte )
   $04f983 3, $0c7c 2, $0739 2, $0875 2, $04c783 3, $04e983 3, $efeb 2,
                           ( 4 or more left and [edi] = eax: step a cell, again )
   $c985 2, $027e 2, $aaf3 2, ] drop 2drop ;
                           ( ecx > 0: rep stosb; then the three items go )
: allot  here over 0 cfill h0 +! ;  ( n-, reserves n bytes at here, zeroed )
: /mod  2dup mod -rot / ;           ( a b -- r q, the remainder and quotient of a by b )
: exec  push ;                      ( x-, runs the word whose xt is x: lays 50 AD C3, returning into it )
// Leaves the caller when n is 0; n is dropped either way.
: 0; ( n- )  -zero drop ;; then pop 2drop ;
                            ( lays 0B C0 74 02 AD C3 90 83 EE 04 89 06 58 AD AD C3 )
: hex  16 base ! ;                  ( -, numbers print in hexadecimal )
: decimal  10 base ! ;              ( -, numbers print in decimal )
: abs  negative - then ;            ( n-n, the absolute value: lays 0B C0 79 02 F7 D8 90 C3 )
: '  32 parse find ;                ( -x, the xt of the next word, forth list )

// cmove ( src count dst ): swaps and jumps into the kernel's ( src dst count ).
' cmove : cmove  swap [ compile ] ;  ( acb-, copies the c bytes at a to b )
: space  32 emit ;                  ( -, writes a blank )
: . ( n-, writes n, signed, and a blank )  negative '- emit - then
: u.  # type space ;                ( n-, writes n, unsigned, and a blank )
// The top ten items at most, deepest first; the stack stays as it is.
: .s ( -, writes the top ten items at most, deepest first )  depth 0 less= drop ;; then 10 max for i pick . loop ;

macro
: 2@  $d88b 2, m: dup $04438b 3, $1b8b 2, $1e89 2, ;
                            ( a-xy, fetches the cell at a and, on top, the one after it: lays 8B D8 dup 8B 43 04 8B 1B 89 1E )
forth
: 2@  2@ ;                  ( a-xy, the macro 2@ as a word to call )
// n cells from the address, with a stepping over them; nothing for n <= 0.
: dump ( an- )  swap a! 0 more for @+ . loop ;; then drop ;

// mlast flast h1 ( -a ) the cells where mark keeps the macro head, the forth head and here.
variable mlast  variable flast  variable h1
: mark ( - ) macro last @ mlast ! forth last @ flast !
   h0 @ h1 ! ;  ( keeps the heads of both lists and here, for empty )
// Before any mark h1 is 0 and there is nothing to go back to.
: empty ( -, goes back to the lists and here that mark kept ) h1 @ 0; h1 @ h0 ! macro mlast @ last ! forth flast @
   last ! ;
: 2!  swap over 4 + ! ! ;  ( xya-, stores x at a and y in the cell after it )

macro
// add ebp, n folds only what a sign-extended byte holds; any other literal
// is laid again and added at run time.
: +a  ?lit if dup 128 + -256 and zero drop $c583 2, 1, ;; then drop m: literal then
   $e803 2, m: drop ;               ( n-, adds n to a: lays 03 E8 AD; n from -128 to 127: 83 C5 n )

// Compiled macros
forth
: swap swap ; : dup dup ;
: drop drop ;
: over over ;
: @ @ ;
: ! ! ; : * * ;
: + + ; : - - ;
: cells cells ;
: +! +! ;
