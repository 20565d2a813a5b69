/* Collatz lengths: the number of steps from n to 1, summed over
   n = 1 .. 100000, REPS times. */
#include <stdio.h>
#ifndef REPS
#define REPS 5
#endif
static volatile int top = 100000;

int main(void) {
    int s = 0;
    for (int r = 0; r < REPS; r++)
        for (int n = top; n >= 1; n--) {
            unsigned v = n;
            int c = 0;
            while (v > 1) { v = (v & 1) ? v + v + v + 1 : v / 2; c++; }
            s += c;
        }
    printf("%d\n", s);
    return 0;
}
