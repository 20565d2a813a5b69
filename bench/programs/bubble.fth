// Bubble sort of 10,000 cells filled by a 31-bit LCG, reps times;
// prints a hash of the sorted array.
: reps 1 ;
create arr 40000 allot
: lcg ( x-x )  1103515245 * 12345 + $7fffffff and ;
: fill-arr ( x- )  arr a! 10000 for lcg dup !+ loop drop ;
// One pass over the first m cells: the larger of each pair moves up; the
// value moving up stays on the stack. a runs one cell ahead of the pair.
: pass ( m- )
  arr a! @+ swap -1 + for
    @+ more  a -8 + !  dup a -4 + !  dup  then nip
  loop drop ;
: bsort  9999 for r 1 + pass loop ;
: checksum ( h-h )  arr a! 10000 for 31 * @+ + $7fffffff and loop ;
: main  0 reps for reps r - + 12345 + fill-arr bsort checksum loop . ;
main
