; Recursive fib(32); the result goes to [result] and R0.
        .stacksize 1048576
        .heapsize  4096
main:   enter 0, 0
        push.d 32
        jsr    fib, 4
        mov.d  [result], R14
        mov.q  R0, R14
        ret
; fib(n): n at [FP + 12], the result in R14.
fib:    enter  2, 0
        mov.d  R13, [FP + 12]
        cmp.d  R13, 2
        bmi    .base
        mov.d  R12, R13
        sub.d  R12, 1
        push.d R12
        jsr    fib, 4
        mov.d  R12, R14
        sub.d  R13, 2
        push.d R13
        jsr    fib, 4
        add.d  R14, R12
        ret    2
.base:  mov.d  R14, R13
        ret    2
        .align 4
result: .dword 0
