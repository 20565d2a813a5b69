\ Collatz lengths: the number of steps from n to 1, summed over
\ n = 1 .. 100000, reps times.
: reps 5 ;
: clen ( n -- c )
  0 swap begin dup 1 > while
    dup 1 and if dup dup + + 1+ else 2/ then  swap 1+ swap
  repeat drop ;
: main  0  reps 0 do  0 100000 do i clen + -1 +loop  loop  . ;
main
