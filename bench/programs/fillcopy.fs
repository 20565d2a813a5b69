\ Memory fill and copy: fill 262144 cells with the pass number, copy them
\ to a second buffer, reps passes; prints one sampled cell of each pass
\ summed, plus the sum of the last copy.
: reps 100 ;
262144 constant n
n cells allocate throw constant src
n cells allocate throw constant dst
: fill-src ( v -- )  src n cells over + swap do dup i ! [ 1 cells ] literal +loop drop ;
: copy  dst  src n cells over + swap do i @ over ! [ 1 cells ] literal + [ 1 cells ] literal +loop drop ;
: main
  0  reps 1+ 1 do  i fill-src copy  i 7919 * n mod cells dst + @ +  loop
  n 0 do dst i cells + @ + loop  $7fffffff and . ;
main
