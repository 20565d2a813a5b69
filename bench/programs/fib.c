/* Recursive Fibonacci: fib 30, REPS times; prints the sum. */
#include <stdio.h>
#ifndef REPS
#define REPS 20
#endif
static volatile int arg = 30;   /* read at run time: no folding of the call */

static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int main(void) {
    int s = 0;
    for (int r = 0; r < REPS; r++) s += fib(arg);
    printf("%d\n", s);
    return 0;
}
