; Copies 64 MiB byte by byte, then leaves the last copied byte in R0. The index runs from -N up
; to 0, so that the SUB that steps it also gives the loop's condition.
N = 67108864
        .stacksize 65536
        .heapsize  4096
main:   enter  0, 0
        mov.b  [src + N - 1], 7
        mov.d  R1, -N
.loop:  mov.b  R2, [src + N + R1]
        mov.b  [dst + N + R1], R2
        sub.d  R1, -1
        bne    .loop
        movz.b R0, [dst + N - 1]
        ret
        .bss
src:    .space N
dst:    .space N
