\ Bubble sort of 10,000 cells filled by a 31-bit LCG, reps times;
\ prints a hash of the sorted array.
: reps 1 ;
10000 constant n
n cells allocate throw constant arr
: lcg ( x -- x' )  1103515245 * 12345 + $7fffffff and ;
: fill-arr ( seed -- )  n 0 do lcg dup arr i cells + ! loop drop ;
\ One pass over the first m cells: the larger of each pair moves up; the
\ value moving up stays on the stack.
: pass ( m -- )
  arr @  swap cells arr + arr cell+ ?do
    i @ 2dup > if  i 1 cells - !  dup i !  else  nip  then
  cell +loop drop ;
: bsort  2 n do i pass -1 +loop ;
: checksum ( h -- h' )  n 0 do 31 * arr i cells + @ + $7fffffff and loop ;
: main  0  reps 0 do 12345 i + fill-arr bsort checksum loop  . ;
main
