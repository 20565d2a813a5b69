/* Memory fill and copy: fill 262144 cells with the pass number, copy them
   to a second buffer, REPS passes; prints one sampled cell of each pass
   summed, plus the sum of the last copy. */
#include <stdio.h>
#ifndef REPS
#define REPS 100
#endif
#define N 262144
static volatile int cells = N;
static int src[N], dst[N];

int main(void) {
    int n = cells;
    unsigned h = 0;
    for (int r = 1; r <= REPS; r++) {
        for (int k = 0; k < n; k++) src[k] = r;
        for (int k = 0; k < n; k++) dst[k] = src[k];
        h += (unsigned)dst[r * 7919 % n];
    }
    for (int k = 0; k < n; k++) h += (unsigned)dst[k];
    printf("%u\n", h & 0x7fffffffu);
    return 0;
}
