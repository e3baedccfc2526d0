/* 100 million steps of the 32-bit xorshift generator (13, 17, 5), as xorshift.s. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    uint32_t x = 2463534242u;
    uint32_t steps = argc > 1 ? (uint32_t)atoi(argv[1]) : 100000000u;
    for (uint32_t i = 0; i < steps; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    printf("%u\n", x);
    return 0;
}
