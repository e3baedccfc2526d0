; Copies 64 MiB byte by byte, then leaves one copied byte's sum in R0.
N = 67108864
        .stacksize 65536
        .heapsize  4096
main:   enter  0, 0
        mov.d  R1, 0
        mov.b  [src + N - 1], 7
.loop:  mov.b  R2, [src + R1]
        mov.b  [dst + R1], R2
        add.d  R1, 1
        cmp.d  R1, N
        bmi    .loop
        movz.b R0, [dst + N - 1]
        ret
        .bss
src:    .space N
dst:    .space N
