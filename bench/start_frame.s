; The start benchmark's first-frame game: at start-up it marks the screen changed and waits for
; the view to show it (WAITPAINT); it ends on message 16, which the host posts once that frame
; has been handed to the display. Headless, the frame is shown at the first refresh in virtual
; time, so neither run waits on a clock.
        .stacksize 65536
        .heapsize  65536
main:   enter 0, 0
        cmp.d [FP + 12], MSG_STARTUP2
        bne .painted
        sys SYS_RECT, 0, 0, 0, 8, 8, 0xFF0000FF, 0xFF000000
        waitpaint
        ret
.painted:
        cmp.d [FP + 12], MSG_PAINTED
        bne .done
        halt
.done:  ret
