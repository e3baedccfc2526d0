/* Sieve of Eratosthenes over 10,000,000 bytes, the same algorithm as sieve.s. */
#include <stdio.h>
#include <stdlib.h>

#define N 10000000
static volatile unsigned char flags[N];

int main(void) {
    for (unsigned i = 2; i * i < N; i++)
        if (!flags[i])
            for (unsigned j = i * i; j < N; j += i) flags[j] = 1;
    unsigned count = 0;
    for (unsigned i = 2; i < N; i++)
        if (!flags[i]) count++;
    printf("%u\n", count);
    return 0;
}
