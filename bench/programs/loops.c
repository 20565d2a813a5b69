/* Nested counted loop with arithmetic: the sum over i, j < 10000 of
   (i*j) xor (i+j), modulo 2^32, kept to 28 bits at the end. */
#include <stdio.h>
#ifndef REPS
#define REPS 10000
#endif
static volatile int inner = 10000;

int main(void) {
    unsigned s = 0;
    int n = inner;
    for (unsigned i = 0; i < REPS; i++)
        for (unsigned j = 0; j < (unsigned)n; j++) s += (i * j) ^ (i + j);
    printf("%u\n", s & 0x0fffffffu);
    return 0;
}
