\ Nested counted loop with arithmetic: the sum over i < reps, j < 10000 of
\ (i*j) xor (i+j), kept to 28 bits at the end.
: reps 10000 ;
: main  0  reps 0 do  10000 0 do  j i * j i + xor +  loop loop  $0fffffff and . ;
main
