; The start benchmark's game: ends itself on the first size report that the main timer's first
; tick delivers (the second message 9), so a windowed run has shown its first frame by then.
main:   enter 0, 0
        cmp.d [FP + 12], MSG_VIEWSIZE
        bne .done
        add.d [seen], 1
        cmp.d [seen], 2
        bne .done
        halt
.done:  ret

        .bss
seen:   .space 4
