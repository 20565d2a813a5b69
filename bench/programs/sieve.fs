\ Sieve of Eratosthenes over 8190 flags (odd numbers from 3), reps passes;
\ prints the sum of the prime counts.
: reps 3000 ;
8190 constant size
create flags size allot
: sieve ( -- count )
  flags size 1 fill  0
  size 0 do
    flags i + c@ if
      i dup + 3 +  dup i +
      begin dup size < while  0 over flags + c!  over +  repeat
      2drop  1+
    then
  loop ;
: main  0  reps 0 do sieve + loop  . ;
main
