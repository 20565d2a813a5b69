/* 100x100 integer matrix multiply C = A B, REPS times; prints the sum of
   every C entry, kept to 31 bits. */
#include <stdio.h>
#ifndef REPS
#define REPS 30
#endif
#define N 100
static volatile int dim = N;
static int ma[N * N], mb[N * N], mc[N * N];

static unsigned lcg(unsigned x) { return (x * 1103515245u + 12345u) & 0x7fffffffu; }

int main(void) {
    int n = dim;
    unsigned x = 12345, h = 0;
    for (int k = 0; k < n * n; k++) { x = lcg(x); ma[k] = (int)(x / 65536 % 100); }
    for (int k = 0; k < n * n; k++) { x = lcg(x); mb[k] = (int)(x / 65536 % 100); }
    for (int r = 0; r < REPS; r++) {
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                int s = 0;
                for (int k = 0; k < n; k++) s += ma[i * N + k] * mb[k * N + j];
                mc[i * N + j] = s;
            }
        for (int k = 0; k < n * n; k++) h = (h + (unsigned)mc[k]) & 0x7fffffffu;
    }
    printf("%u\n", h);
    return 0;
}
