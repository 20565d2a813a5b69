/* Bubble sort of 10,000 cells filled by a 31-bit LCG, REPS times;
   prints a hash of the sorted array. */
#include <stdio.h>
#ifndef REPS
#define REPS 1
#endif
#define N 10000
static volatile int count = N;
static int a[N];

static unsigned lcg(unsigned x) { return (x * 1103515245u + 12345u) & 0x7fffffffu; }

int main(void) {
    unsigned h = 0;
    for (int r = 0; r < REPS; r++) {
        int n = count;
        unsigned x = 12345 + r;
        for (int k = 0; k < n; k++) { x = lcg(x); a[k] = (int)x; }
        for (int m = n; m >= 2; m--)
            for (int j = 0; j < m - 1; j++)
                if (a[j] > a[j + 1]) { int t = a[j]; a[j] = a[j + 1]; a[j + 1] = t; }
        for (int k = 0; k < n; k++) h = (h * 31u + (unsigned)a[k]) & 0x7fffffffu;
    }
    printf("%u\n", h);
    return 0;
}
