/* Copies 64 MiB byte by byte, the same loop as bytecopy.s. The buffers are volatile so that the
   compiler keeps the byte loop instead of calling memcpy. */
#include <stdio.h>
#include <stdlib.h>

#define N (64u << 20)

int main(void) {
    volatile unsigned char* src = calloc(N, 1);
    volatile unsigned char* dst = calloc(N, 1);
    src[N - 1] = 7;
    for (unsigned i = 0; i < N; i++) dst[i] = src[i];
    printf("%u\n", dst[N - 1]);
    return 0;
}
