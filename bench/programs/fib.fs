\ Recursive Fibonacci: fib 30, reps times; prints the sum.
: reps 20 ;
: fib ( n -- f )  dup 2 < if exit then  dup 1- recurse  swap 2 - recurse  + ;
: main  0  reps 0 do 30 fib + loop  . ;
main
