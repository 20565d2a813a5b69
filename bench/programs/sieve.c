/* Sieve of Eratosthenes over 8190 flags (odd numbers from 3), REPS passes;
   prints the sum of the prime counts. */
#include <stdio.h>
#include <string.h>
#ifndef REPS
#define REPS 3000
#endif
#define SIZE 8190
static volatile int size = SIZE;
static char flags[SIZE];

static int sieve(int n) {
    int count = 0;
    memset(flags, 1, n);
    for (int i = 0; i < n; i++) {
        if (flags[i]) {
            int prime = i + i + 3;
            for (int k = i + prime; k < n; k += prime) flags[k] = 0;
            count++;
        }
    }
    return count;
}

int main(void) {
    int s = 0;
    for (int r = 0; r < REPS; r++) s += sieve(size);
    printf("%d\n", s);
    return 0;
}
