// Sieve of Eratosthenes over 8190 flags (odd numbers from 3), reps passes;
// prints the sum of the prime counts.
: reps 3000 ;
create flags 8192 allot
// Crosses out k, k+p, ... below 8190: ( p k -- p ).
: strike  begin 8190 more= drop ;; then  0 over flags + c!  over + again ;
: sieve ( -n )
  flags a! 2048 for $01010101 !+ loop
  0 0 8190 for  dup flags + c@ if
     dup dup + 3 +  over over + strike drop  push 1 + pop  then  1 +
  loop drop ;
: main  0 reps for sieve + loop . ;
main
