; Sieve of Eratosthenes over 10,000,000 bytes; the prime count goes to [result] and R0.
N = 10000000
        .stacksize 65536
        .heapsize  4096
main:   enter  0, 0
        mov.d  R1, 2                 ; i
.outer: mov.d  R2, R1
        mul.d  R2, R1                ; j = i * i
        cmp.d  R2, N
        bpl    .count
        lea.d  R4, [flags + R1]
        tbne.b [R4], .next           ; i is composite
.inner: mov.b  [flags + R2], 1
        add.d  R2, R1
        cmp.d  R2, N
        bmi    .inner
.next:  add.d  R1, 1
        jmp    .outer
.count: mov.d  R1, flags + 2
        mov.d  R3, 0
.cl:    tbne.b [R1], .c2
        add.d  R3, 1
.c2:    add.d  R1, 1
        cmp.d  R1, flags + N
        bmi    .cl
        mov.d  [result], R3
        mov.q  R0, R3
        ret
        .align 4
result: .dword 0
        .bss
flags:  .space N
