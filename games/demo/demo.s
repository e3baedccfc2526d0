; Paddle: the demo game shipped with the host.
; A ball bounces around a 640 x 400 field; the paddle at the bottom follows the Left and Right
; arrow keys (or the mouse). Each catch adds a mark to the score row; a miss clears it.
; Escape ends the game; closing the window is always allowed.

        .stacksize 65536
        .heapsize  1048576

FIELD_W  = 640
FIELD_H  = 400
BALL     = 12
PAD_W    = 96
PAD_H    = 10
PAD_Y    = FIELD_H - 24
PAD_STEP = 8
KEY_LEFT  = 0x25
KEY_RIGHT = 0x27
KEY_ESC   = 0x1B
BG       = 0xFF301810           ; opaque dark blue (red in the low byte)
FG_BALL  = 0xFF40C0FF           ; orange
FG_PAD   = 0xFFE0E0E0
FG_MARK  = 0xFF40FF40

main:   enter 0, 0
        cmp.d [FP + 12], MSG_STARTUP2
        beq start
        cmp.d [FP + 12], MSG_TICK
        beq tick
        cmp.d [FP + 12], MSG_KEYDOWN
        beq keydown
        cmp.d [FP + 12], MSG_KEYUP
        beq keyup
        cmp.d [FP + 12], MSG_CLOSE
        beq close
        cmp.d [FP + 12], MSG_MOUSE
        beq mouse
        ret

close:  mov.b [CB_RESULT], 1        ; always allow the window to close
        ret

start:  sys SYS_TITLE, "Paddle"
        mov.d [ballx], 100
        mov.d [bally], 60
        mov.d [dx], 3
        mov.d [dy], 2
        mov.d [padx], (FIELD_W - PAD_W) / 2
        mov.d [score], 0
        sys SYS_TIMER, 16
        jsr draw, 0
        ret

keydown:
        cmp.d [FP + 16], KEY_ESC
        bne keydown_left
        halt
keydown_left:  cmp.d [FP + 16], KEY_LEFT
        bne keydown_right
        mov.d [steer], -PAD_STEP
        ret
keydown_right: cmp.d [FP + 16], KEY_RIGHT
        bne keydown_done
        mov.d [steer], PAD_STEP
keydown_done:  ret

keyup:  cmp.d [FP + 16], KEY_LEFT
        beq keyup_stop
        cmp.d [FP + 16], KEY_RIGHT
        bne keyup_done
keyup_stop:  mov.d [steer], 0
keyup_done:  ret

mouse:  mov.d R1, [FP + 16]         ; pointer x: centre the paddle on it
        sub.d R1, PAD_W / 2
        mov.d [padx], R1
        jsr clamp_pad, 0
        ret

tick:   add.d [padx], [steer]
        jsr clamp_pad, 0
        ; move the ball and bounce off the walls
        add.d [ballx], [dx]
        add.d [bally], [dy]
        mov.d R1, [ballx]
        tbpl.d R1, tick_notleft
        mov.d [ballx], 0
        neg.d [dx]
tick_notleft:
        mov.d R1, [ballx]
        sub.d R1, FIELD_W - BALL
        tbmi.d R1, tick_notright
        mov.d [ballx], FIELD_W - BALL
        neg.d [dx]
tick_notright:
        mov.d R1, [bally]
        tbpl.d R1, tick_nottop
        mov.d [bally], 0
        neg.d [dy]
tick_nottop:
        ; the paddle: the ball's bottom reaches the paddle's top while falling
        mov.d R1, [bally]
        add.d R1, BALL
        sub.d R1, PAD_Y
        tbmi.d R1, tick_draw
        mov.d R2, [dy]
        tble.d R2, tick_draw
        mov.d R2, [ballx]
        add.d R2, BALL
        sub.d R2, [padx]
        tbmi.d R2, tick_miss
        mov.d R2, [padx]
        add.d R2, PAD_W
        sub.d R2, [ballx]
        tbmi.d R2, tick_miss
        mov.d [bally], PAD_Y - BALL
        neg.d [dy]
        add.d [score], 1
        cmp.d [score], 40
        bne tick_draw
        mov.d [score], 0
        jmp tick_draw
tick_miss:  mov.d R1, [bally]
        sub.d R1, FIELD_H
        tbmi.d R1, tick_draw
        mov.d [bally], 40
        mov.d [score], 0
tick_draw:  jsr draw, 0
        ret

clamp_pad:
        enter 0, 0
        mov.d R1, [padx]
        tbpl.d R1, clamp_pad_notleft
        mov.d [padx], 0
clamp_pad_notleft:
        mov.d R1, [padx]
        sub.d R1, FIELD_W - PAD_W
        tbmi.d R1, clamp_pad_ok
        mov.d [padx], FIELD_W - PAD_W
clamp_pad_ok:    ret

draw:   enter 0, 0
        sys SYS_RECT, 0, 0, 0, FIELD_W, FIELD_H, BG, 0
        sys SYS_RECT, 0, [ballx], [bally], BALL, BALL, FG_BALL, 0
        sys SYS_RECT, 0, [padx], PAD_Y, PAD_W, PAD_H, FG_PAD, 0
        ; the score: one mark per catch along the top
        mov.d R3, 0
draw_mark:  cmp.d R3, [score]
        beq draw_done
        mov.d R4, R3
        mul.d R4, 14
        add.d R4, 8
        sys SYS_RECT, 0, R4, 8, 10, 10, FG_MARK, 0
        add.d R3, 1
        jmp draw_mark
draw_done:  ret

        .bss
ballx:  .space 4
bally:  .space 4
dx:     .space 4
dy:     .space 4
padx:   .space 4
steer:  .space 4
score:  .space 4
