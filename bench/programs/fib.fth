// Recursive Fibonacci: fib 30, reps times; prints the sum.
: reps 20 ;
: fib ( n-n )  2 less ;; then  dup -1 + fib  swap -2 + fib  + ;
: main  0 reps for 30 fib + loop . ;
main
