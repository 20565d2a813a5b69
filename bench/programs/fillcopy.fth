// Memory fill and copy: fill 262144 cells with the pass number, copy them
// to a second buffer, reps passes; prints one sampled cell of each pass
// summed, plus the sum of the last copy.
: reps 100 ;
create src 1048576 allot  create dst 1048576 allot
: fill-src ( v- )  src a! 262144 for dup !+ loop drop ;
: copy  src a! dst 262144 for @+ over ! 4 + loop drop ;
: main
  0 reps for  reps r - + 1 + dup fill-src copy
    7919 * 262144 mod cells dst + @ +  loop
  dst a! 262144 for @+ + loop  $7fffffff and . ;
main
