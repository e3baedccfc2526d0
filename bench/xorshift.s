; 100 million steps of the 32-bit xorshift generator (13, 17, 5); the state ends in R1 and R0.
        .stacksize 65536
        .heapsize  4096
main:   enter  0, 0
        mov.d  R1, 2463534242
        mov.d  R3, 100000000
.loop:  mov.d  R2, R1
        lsl.d  R2, 13
        xor.d  R1, R2
        mov.d  R2, R1
        lsr.d  R2, 17
        xor.d  R1, R2
        mov.d  R2, R1
        lsl.d  R2, 5
        xor.d  R1, R2
        sub.d  R3, 1
        bne    .loop
        movz.d R0, R1
        ret
