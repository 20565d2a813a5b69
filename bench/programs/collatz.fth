// Collatz lengths: the number of steps from n to 1, summed over
// n = 1 .. 100000, reps times.
: reps 5 ;
: step ( n-n )  dup 1 and if dup dup + + 1 + ;; then 2/ ;
: clen ( cn-c )  begin 1 less= drop ;; then step 1 u+ again ;
: main  0 reps for  100000 for r clen loop  loop . ;
main
