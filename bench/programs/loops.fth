// Nested counted loop with arithmetic: the sum over i < reps, j < 10000 of
// (i*j) xor (i+j), kept to 28 bits at the end.
: reps 10000 ;
: main  0 reps for  i 10000 for  dup i * over i + xor u+  loop drop  loop
  $0fffffff and . ;
main
