; Brickyard: the game shipped with the host, and an example of a complete game in gxasm.
;
; A brick breaker in three walls that come round again faster. The paddle follows the mouse, the
; Left and Right arrow keys or the wheel; Space or a click serves. P pauses, Escape (or closing
; the window) asks before a game in progress is lost. After the last ball a good score asks for
; the player's name, which goes into the high-score table kept in "scores.txt" in the save folder.
;
; How it is put together:
; - The host calls `main` with every message. `main` looks at the code in [FP + 12] and jumps to
;   the handler for it; p1, p2 and p3 are at [FP + 16], [FP + 20] and [FP + 24].
; - The program timer (SYS_TIMER) sends message 11 about 60 times a second. The game does not
;   count those messages: it reads the clock (SYS_TICKS) and moves the world in fixed steps of
;   10 milliseconds, so it plays the same however the ticks arrive.
; - The play field is 640 x 480 pixels, drawn centred in whatever view the window has (message
;   9 says when that changes, also for full screen). Everything that only changes when a brick
;   breaks (backdrop, bricks, score line) is kept in an off-screen bitmap, the layer; a frame is
;   the layer, the paddle and the ball.
; - Functions take arguments in R1..R9 and may change them; R10..R13 are saved by `enter 4`
;   and restored by `ret 4`, so loops keep their counters there across calls.

        .stacksize 65536
        .heapsize  4194304

; ---- sizes and places ------------------------------------------------------------------------
FW       = 640                  ; the play field
FH       = 480
TOP      = 44                   ; the score line covers the field above this row
GRID_X   = 20                   ; the wall: 10 columns of 60 x 24 bricks
GRID_Y   = 64
CELL_W   = 60
CELL_H   = 24
COLS     = 10
ROWS     = 8
PAD_W    = 96
PAD_H    = 16
PAD_Y    = 440
BALL     = 12
STEP_MS  = 10                   ; one step of the world
KEY_STEP = 5                    ; paddle pixels per step while an arrow key is held
WHEEL_STEP = 24                 ; paddle pixels per wheel step
NAME_MAX = 10                   ; bytes of a high-score name
TABLE_N  = 5                    ; entries of the high-score table
ENTRY    = 16                   ; bytes per name in the table

; ---- the game's states -----------------------------------------------------------------------
S_TITLE  = 0                    ; title, help and high scores
S_SERVE  = 1                    ; the ball waits on the paddle
S_PLAY   = 2
S_PAUSE  = 3
S_ASK    = 4                    ; "quit the game in progress?"
S_NAME   = 5                    ; game over with a high score: typing the name
S_OVER   = 6                    ; game over without one

; ---- keys and buttons (messages 12 and 13) ---------------------------------------------------
KEY_LMB    = 1
KEY_RETURN = 0x0D
KEY_ESC    = 0x1B
KEY_SPACE  = 0x20
KEY_LEFT   = 0x25
KEY_RIGHT  = 0x27
KEY_N      = 0x4E
KEY_P      = 0x50
KEY_Y      = 0x59
KEY_WHEEL  = 0x8003

; ---- text styles (SYS_TEXT w7) ---------------------------------------------------------------
T_CENTRE = 0x00020000
T_RIGHT  = 0x00040000
T_COURIER = 0x00200000
T_BOLD   = 0x00400000
T_TIMES  = 0x01000000
T_ITALIC = 0x08000000
T_WRAP   = 0x40000000

; ---- colours: alpha, blue, green, red from the high byte down --------------------------------
C_BORDER = 0xFF201008
C_WHITE  = 0xFFFFFFFF
C_GOLD   = 0xFF40D0FF
C_SKY    = 0xFFFFD080
C_GREY   = 0xFFC8C8C8
C_SHADE  = 0xA0000000           ; translucent black
C_BOX    = 0xFF402010

main:   enter 0, 0
        cmp.d [FP + 12], MSG_TICK
        beq on_tick
        cmp.d [FP + 12], MSG_MOUSE
        beq on_mouse
        cmp.d [FP + 12], MSG_KEYDOWN
        beq on_keydown
        cmp.d [FP + 12], MSG_KEYUP
        beq on_keyup
        cmp.d [FP + 12], MSG_TEXT
        beq on_text
        cmp.d [FP + 12], MSG_VIEWSIZE
        beq on_viewsize
        cmp.d [FP + 12], MSG_MUSICEND
        beq on_musicend
        cmp.d [FP + 12], MSG_CLOSE
        beq on_close
        cmp.d [FP + 12], MSG_STARTUP2
        beq on_start
        ret

; ---- start-up --------------------------------------------------------------------------------
on_start:
        sys SYS_TITLE, "Brickyard"
        jsr load_assets
        jsr load_scores
        sys SYS_VIEWSIZE                ; the view's size until message 9 says otherwise
        mov.d [view_w], R14
        mov.q R1, R14
        lsr.q R1, 32
        mov.d [view_h], R1
        jsr place_field
        mov.d [tune], 0
        sys SYS_MUSIC, "../MUSIC/theme1.mid"
        sys SYS_TIMER, 16
        mov.d [state], S_TITLE
        jsr clear_view
        jsr draw_state
        ret

; Loads the pictures; a missing one is said in an alert and ends the game.
load_assets:
        enter 4, 0
        sys SYS_LOADBM, "backdrop.bmp"
        mov.d [h_back], R14
        sys SYS_LOADBM, "bricks.png"
        mov.d [h_bricks], R14
        sys SYS_LOADBM, "paddle.png"
        mov.d [h_pad], R14
        sys SYS_LOADBM, "ball.png"
        mov.d [h_ball], R14
        tbeq.d [h_back], .missing
        tbeq.d [h_bricks], .missing
        tbeq.d [h_pad], .missing
        tbeq.d [h_ball], .missing
        sys SYS_NEWBM, FW, FH
        mov.d [h_layer], R14
        ret 4
.missing:
        sys SYS_ALERT, "Brickyard cannot find its pictures (backdrop.bmp, bricks.png, paddle.png, ball.png)."
        halt

; ---- messages --------------------------------------------------------------------------------
; Message 9: the view has a new size (a resize, or full screen on or off).
; A size of 0 (the launch report of a window whose size the program never set) changes nothing.
; Message 9: the view changed size. At start-up, when the game set no window geometry, it
; carries 0 x 0, and the view size the host reports is still its start-up value until the
; window first changes size: the window's own size (read back) places the field then.
on_viewsize:
        tbeq.d [FP + 16], .asked
        tbeq.d [FP + 20], .asked
        mov.d [view_w], [FP + 16]
        mov.d [view_h], [FP + 20]
        jmp .place
.asked: sys SYS_GETWINDOW, window_geo   ; x, y, width, height, full screen
        tbeq.d [window_geo + 8], .keep
        tbeq.d [window_geo + 12], .keep
        mov.d [view_w], [window_geo + 8]
        mov.d [view_h], [window_geo + 12]
.place: jsr place_field
        jsr clear_view
        jsr draw_state
.keep:  ret

; Message 10: a piece of music has ended; the other one follows.
on_musicend:
        xor.d [tune], 1
        tbeq.d [tune], .first
        sys SYS_MUSIC, "../MUSIC/theme2.mid"
        ret
.first: sys SYS_MUSIC, "../MUSIC/theme1.mid"
        ret

; Message 3: the window is closing or the application quits. A game in progress is not thrown
; away unasked: the answer is no, and the game asks the player itself.
on_close:
        mov.b [CB_RESULT], 1
        cmp.d [state], S_SERVE
        beq .ask
        cmp.d [state], S_PLAY
        beq .ask
        cmp.d [state], S_PAUSE
        beq .ask
        cmp.d [state], S_NAME
        beq .keep
        cmp.d [state], S_ASK
        bne .done
        mov.b [CB_RESULT], 0
.done:  ret
.keep:  jsr keep_name                   ; a high score being named is saved as it stands
        ret
.ask:   mov.b [CB_RESULT], 0
        jsr ask_quit
        ret

; Message 11: the program timer. The world moves in steps of STEP_MS of the clock.
on_tick:
        cmp.d [state], S_SERVE
        beq .run
        cmp.d [state], S_PLAY
        beq .run
        ret
.run:   sys SYS_TICKS
        mov.d R1, R14
        sub.d R1, [sim_time]
        cmp.d R1, 2000                  ; far behind (a machine that slept): skip the lost time
        ble .steps
        mov.d R1, R14
        sub.d R1, 2000
        mov.d [sim_time], R1
.steps: mov.d R10, 0                    ; steps taken
.loop:  mov.d R1, R14
        sub.d R1, [sim_time]
        cmp.d R1, STEP_MS
        bmi .drawn
        add.d [sim_time], STEP_MS
        mov.q R11, R14                  ; the step may call the host, which changes R14
        jsr step
        mov.q R14, R11
        add.d R10, 1
        cmp.d [state], S_SERVE
        beq .loop
        cmp.d [state], S_PLAY
        beq .loop
        ret                             ; the game ended in this step and drew its screen
.drawn: tbeq.d R10, .idle
        jsr draw_frame
.idle:  ret

; Message 15: the pointer moved; the paddle centres on it.
on_mouse:
        cmp.d [state], S_SERVE
        beq .move
        cmp.d [state], S_PLAY
        bne .done
.move:  mov.d R1, [FP + 16]
        sub.d R1, [field_x]
        sub.d R1, PAD_W / 2
        mov.d [pad_x], R1
        jsr clamp_paddle
.done:  ret

on_keyup:
        cmp.d [FP + 16], KEY_LEFT
        beq .stop
        cmp.d [FP + 16], KEY_RIGHT
        bne .done
.stop:  mov.d [steer], 0
.done:  ret

; Message 12: a key, a mouse button or a wheel step. What it does depends on the state.
on_keydown:
        mov.d R1, [FP + 16]
        mov.d R2, [state]
        cmp.d R2, S_TITLE
        beq .title
        cmp.d R2, S_SERVE
        beq .play
        cmp.d R2, S_PLAY
        beq .play
        cmp.d R2, S_PAUSE
        beq .pause
        cmp.d R2, S_ASK
        beq .ask
        cmp.d R2, S_OVER
        beq .over
        ret                             ; S_NAME reads message 14 instead
.title: cmp.d R1, KEY_ESC
        bne .start
        halt                            ; Escape on the title screen ends the program
.start: cmp.d R1, KEY_SPACE
        beq .new
        cmp.d R1, KEY_RETURN
        beq .new
        cmp.d R1, KEY_LMB
        bne .done
.new:   jsr new_game
        ret
.play:  cmp.d R1, KEY_LEFT
        bne .notleft
        mov.d [steer], -KEY_STEP
        ret
.notleft:
        cmp.d R1, KEY_RIGHT
        bne .notright
        mov.d [steer], KEY_STEP
        ret
.notright:
        cmp.d R1, KEY_WHEEL
        bne .notwheel
        mov.d R2, [FP + 20]             ; +1 up (to the right), -1 down
        mul.d R2, WHEEL_STEP
        add.d [pad_x], R2
        jsr clamp_paddle
        ret
.notwheel:
        cmp.d R1, KEY_P
        bne .notpause
        mov.d [state], S_PAUSE
        jsr draw_state
        ret
.notpause:
        cmp.d R1, KEY_ESC
        bne .serve
        jsr ask_quit
        ret
.serve: cmp.d [state], S_SERVE
        bne .done
        cmp.d R1, KEY_SPACE
        beq .launch
        cmp.d R1, KEY_LMB
        bne .done
.launch:
        jsr launch
        ret
.pause: cmp.d R1, KEY_P
        beq .resume
        cmp.d R1, KEY_SPACE
        bne .done
.resume:
        jsr resume
        ret
.ask:   cmp.d R1, KEY_Y
        bne .no
        halt                            ; the player chose to quit
.no:    cmp.d R1, KEY_N
        beq .back
        cmp.d R1, KEY_ESC
        bne .done
.back:  mov.d [state], [asked_in]
        jsr resume
        ret
.over:  cmp.d R1, KEY_SPACE
        beq .totitle
        cmp.d R1, KEY_RETURN
        beq .totitle
        cmp.d R1, KEY_LMB
        bne .done
.totitle:
        mov.d [state], S_TITLE
        jsr draw_state
.done:  ret

; Message 14: typed text, up to 8 bytes of UTF-8 in p1 and p2. Only the name entry uses it.
on_text:
        cmp.d [state], S_NAME
        bne .done
        mov.d [typed], [FP + 16]
        mov.d [typed + 4], [FP + 20]
        mov.d R10, 0
.next:  movz.b R1, [typed + R10]
        tbeq.d R1, .shown
        cmp.d R1, 8                     ; Backspace
        beq .erase
        cmp.d R1, 13                    ; Return: the name is done
        beq .enter
        cmp.d R1, 0x20                  ; printable ASCII only, so any face can show it
        bmi .skip
        cmp.d R1, 0x7F
        bpl .skip
        cmp.d [name_len], NAME_MAX
        bpl .skip
        mov.d R2, [entry]
        mul.d R2, ENTRY
        add.d R2, [name_len]
        mov.b [table_names + R2], R1
        mov.b [table_names + 1 + R2], 0
        add.d [name_len], 1
        jmp .skip
.erase: tbeq.d [name_len], .skip
        sub.d [name_len], 1
        mov.d R2, [entry]
        mul.d R2, ENTRY
        add.d R2, [name_len]
        mov.b [table_names + R2], 0
.skip:  add.d R10, 1
        cmp.d R10, 8
        bne .next
.shown: jsr draw_state
.done:  ret
.enter: jsr keep_name
        mov.d [state], S_TITLE
        jsr draw_state
        ret

; Saves the table with the name typed so far (a placeholder when none was typed).
keep_name:
        enter 4, 0
        tbne.d [name_len], .named
        mov.d R2, [entry]
        mul.d R2, ENTRY
        lea.d R2, [table_names + R2]
        sys SYS_STRCPY, R2, "PLAYER"
.named: jsr save_scores
        ret 4

; ---- the game --------------------------------------------------------------------------------
new_game:
        enter 4, 0
        mov.d [score], 0
        mov.d [lives], 3
        mov.d [level], 1
        jsr load_wall
        jsr serve
        ret 4

; Puts the ball on the paddle, waiting for the serve.
serve:  enter 4, 0
        mov.d [pad_x], (FW - PAD_W) / 2
        mov.d [steer], 0
        mov.d [state], S_SERVE
        jsr ball_on_paddle
        mov.d [layer_dirty], 1
        sys SYS_TICKS
        mov.d [sim_time], R14
        jsr draw_frame
        ret 4

ball_on_paddle:
        enter 4, 0
        mov.d R1, [pad_x]
        add.d R1, (PAD_W - BALL) / 2
        lsl.d R1, 8
        mov.d [ball_x], R1
        mov.d [ball_y], (PAD_Y - BALL) * 256
        ret 4

launch: enter 4, 0
        mov.d [state], S_PLAY
        jsr ball_speed
        neg.d R1
        mov.d [ball_vy], R1
        mov.d [ball_vx], 200
        mov.d [layer_dirty], 1          ; the serve hint goes
        ret 4

; R1 = the ball's vertical speed for the level, in 1/256 pixel per step.
ball_speed:
        enter 4, 0
        mov.d R1, [level]
        mul.d R1, 64
        add.d R1, 448
        cmp.d R1, 1000
        ble .ok
        mov.d R1, 1000
.ok:    ret 4

; Stops the game and asks whether to quit it.
ask_quit:
        enter 4, 0
        cmp.d [state], S_ASK
        beq .done
        mov.d [asked_in], [state]
        cmp.d [asked_in], S_PAUSE
        bne .keep
        mov.d [asked_in], S_PLAY
.keep:  mov.d [state], S_ASK
        jsr draw_state
.done:  ret 4

; Back to play after a pause: the clock restarts now, so the paused time is not caught up.
resume: enter 4, 0
        cmp.d [state], S_ASK
        beq .done
        cmp.d [state], S_PAUSE
        bne .clock
        mov.d [state], S_PLAY
.clock: sys SYS_TICKS
        mov.d [sim_time], R14
        jsr draw_frame
.done:  ret 4

clamp_paddle:
        enter 4, 0
        tbpl.d [pad_x], .notleft
        mov.d [pad_x], 0
.notleft:
        cmp.d [pad_x], FW - PAD_W
        ble .ok
        mov.d [pad_x], FW - PAD_W
.ok:    ret 4

; Copies the wall of the level (three walls, in turn) into the grid and counts its bricks.
load_wall:
        enter 4, 0
        mov.d R1, [level]
        sub.d R1, 1
        modu.d R1, 3
        mul.d R1, COLS * ROWS
        mov.d [bricks_left], 0
        mov.d R10, 0
.copy:  mov.d R2, R1
        add.d R2, R10
        movz.b R3, [walls + R2]
        mov.b [grid + R10], R3
        tbeq.d R3, .empty
        add.d [bricks_left], 1
.empty: add.d R10, 1
        cmp.d R10, COLS * ROWS
        bne .copy
        mov.d [layer_dirty], 1
        ret 4

; One step of the world.
step:   enter 4, 0
        add.d [pad_x], [steer]
        jsr clamp_paddle
        cmp.d [state], S_SERVE
        bne .play
        jsr ball_on_paddle
        ret 4
.play:  ; across: walls, then bricks
        add.d [ball_x], [ball_vx]
        tbpl.d [ball_x], .notleft
        neg.d [ball_x]
        neg.d [ball_vx]
.notleft:
        cmp.d [ball_x], (FW - BALL) * 256
        ble .notright
        mov.d R1, (FW - BALL) * 256 * 2
        sub.d R1, [ball_x]
        mov.d [ball_x], R1
        neg.d [ball_vx]
.notright:
        jsr hit_bricks
        tbeq.d R1, .down
        sub.d [ball_x], [ball_vx]
        neg.d [ball_vx]
.down:  ; then down or up: the top, bricks, the paddle, the floor
        add.d [ball_y], [ball_vy]
        cmp.d [ball_y], TOP * 256
        bpl .nottop
        mov.d R1, TOP * 256 * 2
        sub.d R1, [ball_y]
        mov.d [ball_y], R1
        neg.d [ball_vy]
.nottop:
        jsr hit_bricks
        tbeq.d R1, .paddle
        sub.d [ball_y], [ball_vy]
        neg.d [ball_vy]
.paddle:
        tble.d [ball_vy], .floor        ; only a falling ball is caught
        mov.d R1, [ball_y]
        asr.d R1, 8
        add.d R1, BALL                  ; the ball's bottom
        cmp.d R1, PAD_Y
        bmi .floor
        cmp.d R1, PAD_Y + 8
        bgt .floor
        mov.d R2, [ball_x]
        asr.d R2, 8
        add.d R2, BALL / 2              ; the ball's centre
        sub.d R2, [pad_x]
        sub.d R2, PAD_W / 2             ; from the paddle's centre: -54 .. 54 on the paddle
        cmp.d R2, -(PAD_W + BALL) / 2
        bmi .floor
        cmp.d R2, (PAD_W + BALL) / 2
        bgt .floor
        mul.d R2, 9                     ; the farther out, the steeper it leaves
        mov.d [ball_vx], R2
        mov.d [ball_y], (PAD_Y - BALL) * 256
        jsr ball_speed
        neg.d R1
        mov.d [ball_vy], R1
        sys SYS_SOUND, "paddle.wav"
.floor: cmp.d [ball_y], FH * 256
        bmi .cleared
        sys SYS_SOUND, "lose.wav"
        sub.d [lives], 1
        tbne.d [lives], .again
        jsr game_over
        ret 4
.again: jsr serve
        ret 4
.cleared:
        tbne.d [bricks_left], .done
        sys SYS_SOUND, "level.wav"
        add.d [level], 1
        add.d [score], 100
        jsr load_wall
        jsr serve
.done:  ret 4

; Hits the bricks under the ball's four corners, each brick once. R1 = 1 if any was hit.
hit_bricks:
        enter 4, 0
        mov.d R1, [ball_x]
        asr.d R1, 8
        mov.d R2, [ball_y]
        asr.d R2, 8
        jsr cell_at
        mov.d R10, R1
        mov.d R1, [ball_x]
        asr.d R1, 8
        add.d R1, BALL - 1
        mov.d R2, [ball_y]
        asr.d R2, 8
        jsr cell_at
        mov.d R11, R1
        mov.d R1, [ball_x]
        asr.d R1, 8
        mov.d R2, [ball_y]
        asr.d R2, 8
        add.d R2, BALL - 1
        jsr cell_at
        mov.d R12, R1
        mov.d R1, [ball_x]
        asr.d R1, 8
        add.d R1, BALL - 1
        mov.d R2, [ball_y]
        asr.d R2, 8
        add.d R2, BALL - 1
        jsr cell_at
        mov.d R13, R1
        mov.d [hit_any], 0
        mov.d R1, R10
        jsr hit_cell
        cmp.d R11, R10
        beq .c2
        mov.d R1, R11
        jsr hit_cell
.c2:    cmp.d R12, R10
        beq .c3
        cmp.d R12, R11
        beq .c3
        mov.d R1, R12
        jsr hit_cell
.c3:    cmp.d R13, R10
        beq .end
        cmp.d R13, R11
        beq .end
        cmp.d R13, R12
        beq .end
        mov.d R1, R13
        jsr hit_cell
.end:   mov.d R1, [hit_any]
        ret 4

; R1 = the grid cell at field pixel (R1, R2), or -1 outside the wall.
cell_at:
        enter 4, 0
        sub.d R1, GRID_X
        bmi .none
        sub.d R2, GRID_Y
        bmi .none
        divs.d R1, CELL_W
        cmp.d R1, COLS
        bpl .none
        divs.d R2, CELL_H
        cmp.d R2, ROWS
        bpl .none
        mul.d R2, COLS
        add.d R1, R2
        ret 4
.none:  mov.d R1, -1
        ret 4

; Hits the brick in cell R1 if there is one: steel (5) cracks into blue, the others break.
hit_cell:
        enter 4, 0
        tbmi.d R1, .done
        movz.b R2, [grid + R1]
        tbeq.d R2, .done
        mov.d [hit_any], 1
        mov.d [layer_dirty], 1
        cmp.d R2, 5
        bne .break
        mov.b [grid + R1], 4
        add.d [score], 5
        jmp .sound
.break: mov.b [grid + R1], 0
        sub.d [bricks_left], 1
        mov.d R3, 6                     ; red 50, orange 40, green 30, blue 20 points
        sub.d R3, R2
        mul.d R3, 10
        add.d [score], R3
.sound: sys SYS_SOUND, "brick.wav"
.done:  ret 4

; The last ball is lost: the score goes into the table if it beats an entry.
game_over:
        enter 4, 0
        mov.d R10, 0
.find:  mov.d R1, R10
        lsl.d R1, 2
        cmp.d [score], [table_scores + R1]
        bgt .found
        add.d R10, 1
        cmp.d R10, TABLE_N
        bne .find
        mov.d [state], S_OVER
        jsr draw_state
        ret 4
.found: mov.d [entry], R10
        mov.d R11, TABLE_N - 1          ; move the lower entries down by one
.shift: cmp.d R11, R10
        ble .place
        mov.d R1, R11
        mul.d R1, ENTRY
        lea.d R1, [table_names + R1]
        mov.d R2, R1
        sub.d R2, ENTRY
        sys SYS_MEMCPY, R1, R2, ENTRY
        mov.d R1, R11
        lsl.d R1, 2
        mov.d [table_scores + R1], [table_scores - 4 + R1]
        sub.d R11, 1
        jmp .shift
.place: mov.d R1, R10
        lsl.d R1, 2
        mov.d [table_scores + R1], [score]
        mov.d R1, R10
        mul.d R1, ENTRY
        mov.b [table_names + R1], 0
        mov.d [name_len], 0
        mov.d [state], S_NAME
        jsr draw_state
        ret 4

; ---- the high-score table in "scores.txt" ----------------------------------------------------
; The file is a profile text with one section:
;     [0x........=SCORES]
;     1= "NAME" 1230
;     ...
; Missing or damaged entries keep the table's defaults.
load_scores:
        enter 4, 0
        sys SYS_PROFLOAD, "scores.txt"
        sys SYS_PROFSECTION, "SCORES"
        tbeq.d R14, .done
        mov.d R10, 0
.entry: mov.d R1, R10
        lsl.d R1, 1
        lea.d R1, [keys + R1]
        sys SYS_PROFKEY, R1
        tbeq.d R14, .next
        mov.d R1, R10
        mul.d R1, ENTRY
        lea.d R1, [name_read + R1]
        sys SYS_PROFGETSTR, R1, NAME_MAX + 1
        cmp.d R14, 0
        ble .next                       ; no name, or one too long
        mov.d R2, R10
        lsl.d R2, 2
        lea.d R2, [table_scores + R2]
        sys SYS_PROFGETNUM, number
        tbeq.d R14, .next
        mov.d [R2], [number]
        mov.d R2, R10
        mul.d R2, ENTRY
        lea.d R2, [table_names + R2]
        sys SYS_STRCPY, R2, R1
.next:  add.d R10, 1
        cmp.d R10, TABLE_N
        bne .entry
.done:  sys SYS_PROFFREE
        ret 4

; Writes the table back. The host replaces the file only once the new one is complete, so a
; crash while saving leaves the old table.
save_scores:
        enter 4, 0
        sys SYS_PROFLOAD, "scores.txt"  ; keeps any other section of the file
        sys SYS_PROFADDSECTION, "SCORES"
        mov.d R10, 0
.drop:  mov.d R1, R10
        lsl.d R1, 1
        lea.d R1, [keys + R1]
        sys SYS_PROFDELKEY, R1
        add.d R10, 1
        cmp.d R10, TABLE_N
        bne .drop
        mov.d R10, 0
.add:   mov.d R1, R10
        lsl.d R1, 1
        lea.d R1, [keys + R1]
        mov.d R2, R10
        mul.d R2, ENTRY
        lea.d R2, [table_names + R2]
        sys SYS_PROFADDSTR, R1, R2
        mov.d R2, R10
        lsl.d R2, 2
        sys SYS_PROFADDNUM, R1, [table_scores + R2], 0
        add.d R10, 1
        cmp.d R10, TABLE_N
        bne .add
        sys SYS_PROFSAVE, "scores.txt"
        tbne.d R14, .saved
        sys SYS_ALERT, "Brickyard could not save the high scores."
.saved: sys SYS_PROFFREE
        ret 4

; ---- drawing ---------------------------------------------------------------------------------
; Centres the field in the view (at the top left when the view is smaller).
place_field:
        enter 4, 0
        mov.d R1, [view_w]
        sub.d R1, FW
        asr.d R1, 1
        tbpl.d R1, .x
        mov.d R1, 0
.x:     mov.d [field_x], R1
        mov.d R1, [view_h]
        sub.d R1, FH
        asr.d R1, 1
        tbpl.d R1, .y
        mov.d R1, 0
.y:     mov.d [field_y], R1
        ret 4

clear_view:
        enter 4, 0
        sys SYS_RECT, 0, 0, 0, [view_w], [view_h], C_BORDER, 0
        ret 4

; Draws the screen of the current state.
draw_state:
        enter 4, 0
        mov.d R1, [state]
        cmp.d R1, S_TITLE
        bne .notitle
        jsr draw_title
        ret 4
.notitle:
        cmp.d R1, S_NAME
        beq .over
        cmp.d R1, S_OVER
        beq .over
        jsr draw_frame                  ; serve, play, pause, ask
        ret 4
.over:  jsr draw_over
        ret 4

; The layer: backdrop, bricks and the score line; rebuilt only when one of them changed.
build_layer:
        enter 4, 0
        sys SYS_BLIT, [h_layer], 0, 0, [h_back], 0, 0, FW, FH, 0, 0, 0
        mov.d R10, 0                    ; cell
.brick: movz.b R1, [grid + R10]
        tbeq.d R1, .nobrick
        sub.d R1, 1
        mul.d R1, CELL_W                ; the brick's picture in the sheet
        mov.d R2, R10
        modu.d R2, COLS
        mul.d R2, CELL_W
        add.d R2, GRID_X
        mov.d R3, R10
        divu.d R3, COLS
        mul.d R3, CELL_H
        add.d R3, GRID_Y
        sys SYS_BLIT, [h_layer], R2, R3, [h_bricks], R1, 0, CELL_W, CELL_H, 0, 0, 0
.nobrick:
        add.d R10, 1
        cmp.d R10, COLS * ROWS
        bne .brick
        ; the score line: a shaded strip, the score, the level and a ball for each life
        sys SYS_RECT, [h_layer], 0, 0, FW, TOP - 4, C_SHADE, 0
        mov.b [text], 0
        sys SYS_PRTFMT, text, "SCORE %d", 4, [score]
        sys SYS_TEXT, [h_layer], text, 16, 8, 240, 24, T_COURIER | T_BOLD, 0, C_GOLD
        mov.b [text], 0
        sys SYS_PRTFMT, text, "LEVEL %d", 4, [level]
        sys SYS_TEXT, [h_layer], text, 200, 8, 240, 24, T_CENTRE | T_BOLD, 0, C_SKY
        mov.d R10, 0
.life:  cmp.d R10, [lives]
        bpl .lives
        mov.d R1, R10
        mul.d R1, -20
        add.d R1, FW - 28
        sys SYS_BLIT, [h_layer], R1, 14, [h_ball], 0, 0, BALL, BALL, 0, 0, 0
        add.d R10, 1
        cmp.d R10, 8
        bne .life
.lives: cmp.d [state], S_SERVE
        bne .done
        sys SYS_TEXT, [h_layer], "Space or click to serve", 0, 300, FW, 26, T_CENTRE | T_ITALIC, 0, C_WHITE
.done:  mov.d [layer_dirty], 0
        ret 4

; One frame: the layer, the paddle and the ball, clipped to the field; a paused game is shown
; darkened with what the player can do.
draw_frame:
        enter 4, 0
        tbeq.d [layer_dirty], .clean
        jsr build_layer
.clean: sys SYS_SETCLIP, 0, [field_x], [field_y], FW, FH, 0
        sys SYS_BLIT, 0, [field_x], [field_y], [h_layer], 0, 0, FW, FH, 0, 0, 0
        mov.d R1, [pad_x]
        add.d R1, [field_x]
        mov.d R2, [field_y]
        add.d R2, PAD_Y
        sys SYS_BLIT, 0, R1, R2, [h_pad], 0, 0, PAD_W, PAD_H, 0, 0, 0
        mov.d R1, [ball_x]
        asr.d R1, 8
        add.d R1, [field_x]
        mov.d R2, [ball_y]
        asr.d R2, 8
        add.d R2, [field_y]
        sys SYS_BLIT, 0, R1, R2, [h_ball], 0, 0, BALL, BALL, 0, 0, 0
        cmp.d [state], S_PAUSE
        beq .paused
        cmp.d [state], S_ASK
        bne .done
        sys SYS_COLORIZE, 0, [field_x], [field_y], FW, FH, -1, -1, -128, 0
        mov.d R2, [field_y]
        add.d R2, 190
        sys SYS_TEXT, 0, "Quit the game in progress?", [field_x], R2, FW, 36, T_CENTRE | T_BOLD, 0, C_WHITE
        add.d R2, 50
        sys SYS_TEXT, 0, "Y quits, N plays on", [field_x], R2, FW, 24, T_CENTRE, 0, C_GREY
        jmp .done
.paused:
        sys SYS_COLORIZE, 0, [field_x], [field_y], FW, FH, -1, -1, -128, 0
        mov.d R2, [field_y]
        add.d R2, 190
        sys SYS_TEXT, 0, "PAUSED", [field_x], R2, FW, 48, T_CENTRE | T_TIMES | T_BOLD, 0, C_WHITE
        add.d R2, 60
        sys SYS_TEXT, 0, "P or Space plays on", [field_x], R2, FW, 24, T_CENTRE, 0, C_GREY
.done:  sys SYS_SETCLIP, 0, 0, 0, [view_w], [view_h], 0
        ret 4

; The title screen: a wall of enlarged bricks, the name, how to play, and the high scores.
draw_title:
        enter 4, 0
        sys SYS_BLIT, 0, [field_x], [field_y], [h_back], 0, 0, FW, FH, 0, 0, 0
        mov.d R10, 0
.wall:  mov.d R1, R10                   ; five bricks, each stretched to twice its size
        mul.d R1, CELL_W
        mov.d R2, R10
        mul.d R2, CELL_W * 2
        add.d R2, [field_x]
        add.d R2, (FW - 5 * CELL_W * 2) / 2
        mov.d R3, [field_y]
        add.d R3, 16
        sys SYS_STRETCH, 0, R2, R3, CELL_W * 2, CELL_H * 2, [h_bricks], R1, 0, CELL_W, CELL_H, 0, 0
        add.d R10, 1
        cmp.d R10, 5
        bne .wall
        mov.d R3, [field_y]
        add.d R3, 70
        sys SYS_TEXT, 0, "Brickyard", [field_x], R3, FW, 72, T_CENTRE | T_TIMES | T_BOLD, 0, C_GOLD
        mov.d R1, help
        mov.d R2, [field_x]
        add.d R2, 70
        mov.d R3, [field_y]
        add.d R3, 150
        mov.d R4, FW - 140
        jsr draw_paragraph
        mov.d R1, [field_y]
        add.d R1, 262
        jsr draw_table
        mov.d R3, [field_y]
        add.d R3, 440
        sys SYS_TEXT, 0, "Press Space or click to play", [field_x], R3, FW, 24, T_CENTRE | T_ITALIC, 0, C_WHITE
        ret 4

; Game over: the last picture of the game in grey, the score, and the table, with the name
; being typed when the score made it in.
draw_over:
        enter 4, 0
        jsr build_layer                 ; the score line with no ball left
        sys SYS_BLIT, 0, [field_x], [field_y], [h_layer], 0, 0, FW, FH, 0, 0, 0
        sys SYS_COLORIZE, 0, [field_x], [field_y], FW, FH, -1, 0, -190, 0
        mov.d R3, [field_y]
        add.d R3, 40
        sys SYS_TEXT, 0, "Game over", [field_x], R3, FW, 64, T_CENTRE | T_TIMES | T_BOLD, 0, C_GOLD
        mov.b [text], 0
        sys SYS_PRTFMT, text, "Your score: %d", 4, [score]
        add.d R3, 76
        sys SYS_TEXT, 0, text, [field_x], R3, FW, 28, T_CENTRE | T_BOLD, 0, C_WHITE
        add.d R3, 44
        cmp.d [state], S_NAME
        bne .plain
        sys SYS_TEXT, 0, "A new high score! Type your name, then press Return.", [field_x], R3, FW, 22, T_CENTRE, 0, C_SKY
        jmp .table
.plain: sys SYS_TEXT, 0, "Press Space to go on.", [field_x], R3, FW, 22, T_CENTRE, 0, C_SKY
.table: mov.d R1, [field_y]
        add.d R1, 220
        jsr draw_table
        ret 4

; The high-score table with its top at field row R1. In S_NAME the entry being typed is framed
; and shows a cursor.
draw_table:
        enter 4, 0
        mov.d R9, R1
        sys SYS_TEXT, 0, "High scores", [field_x], R9, FW, 26, T_CENTRE | T_BOLD, 0, C_GOLD
        add.d R9, 34
        mov.d R10, 0
.row:   mov.d R8, [field_x]
        add.d R8, 150
        cmp.d [state], S_NAME
        bne .text
        cmp.d R10, [entry]
        bne .text
        sub.d R8, 8
        sys SYS_RECT, 0, R8, R9, FW - 284, 26, C_BOX, C_GOLD
        add.d R8, 8
.text:  mov.b [text], 0                 ; "1." ...
        mov.d R1, R10
        add.d R1, 1
        sys SYS_PRTFMT, text, "%d.", 4, R1
        sys SYS_TEXT, 0, text, R8, R9, 40, 22, T_COURIER | T_BOLD, 0, C_GREY
        mov.d R1, R10
        mul.d R1, ENTRY
        lea.d R1, [table_names + R1]
        mov.b [text], 0
        sys SYS_PRTFMT, text, "%s", 1, R1
        cmp.d [state], S_NAME
        bne .name
        cmp.d R10, [entry]
        bne .name
        sys SYS_STRCAT, text, "_"
.name:  mov.d R2, R8
        add.d R2, 48
        sys SYS_TEXT, 0, text, R2, R9, 200, 22, T_COURIER | T_BOLD, 0, C_WHITE
        mov.b [text], 0
        mov.d R1, R10
        lsl.d R1, 2
        sys SYS_PRTFMT, text, "%d", 4, [table_scores + R1]
        mov.d R2, R8
        add.d R2, 220
        sys SYS_TEXT, 0, text, R2, R9, 120, 22, T_COURIER | T_BOLD | T_RIGHT, 0, C_WHITE
        add.d R9, 28
        add.d R10, 1
        cmp.d R10, TABLE_N
        bne .row
        ret 4

; Draws the text at R1 in a box R4 wide at (R2, R3), broken between words into lines. Each
; SYS_TEXT call reports in its low 16 bits how many bytes it used; the next line starts there.
draw_paragraph:
        enter 4, 0
        mov.d R10, R1
        mov.d R11, R3
        mov.d R12, 0                    ; lines drawn
.line:  movz.b R5, [R10]
        cmp.d R5, ' '                   ; a line does not start with the space it broke at
        bne .text
        add.d R10, 1
        jmp .line
.text:  tbeq.d R5, .done
        mov.d R14, 0
        sys SYS_TEXT, 0, R10, R2, R11, R4, 20, T_WRAP, 0, C_WHITE
        and.d R14, 0xFFFF
        tbeq.d R14, .done               ; nothing fitted (or no text drawing): stop
        add.d R10, R14
        add.d R11, 22
        add.d R12, 1
        cmp.d R12, 8
        bne .line
.done:  ret 4

; ---- data ------------------------------------------------------------------------------------
help:   .asciz "Break every brick in the wall with the ball. Move the paddle with the mouse, the arrow keys or the wheel; Space or a click serves. The farther out the ball meets the paddle, the steeper it flies. Steel takes two hits. P pauses, Escape stops the game."

keys:   .asciz "1"
        .asciz "2"
        .asciz "3"
        .asciz "4"
        .asciz "5"

; The three walls, row by row: 0 none, 1 red, 2 orange, 3 green, 4 blue, 5 steel (two hits).
walls:  .byte 1,1,1,1,1,1,1,1,1,1
        .byte 2,2,2,2,2,2,2,2,2,2
        .byte 3,3,3,3,3,3,3,3,3,3
        .byte 4,4,4,4,4,4,4,4,4,4
        .byte 0,0,0,0,0,0,0,0,0,0
        .byte 0,0,0,0,0,0,0,0,0,0
        .byte 0,0,0,0,0,0,0,0,0,0
        .byte 0,0,0,0,0,0,0,0,0,0

        .byte 5,5,0,0,0,0,0,0,5,5
        .byte 1,1,1,1,1,1,1,1,1,1
        .byte 0,2,2,2,2,2,2,2,2,0
        .byte 0,0,3,3,3,3,3,3,0,0
        .byte 0,0,0,4,4,4,4,0,0,0
        .byte 0,0,0,0,5,5,0,0,0,0
        .byte 0,0,0,0,0,0,0,0,0,0
        .byte 0,0,0,0,0,0,0,0,0,0

        .byte 5,1,5,1,5,1,5,1,5,1
        .byte 2,0,2,0,2,0,2,0,2,0
        .byte 0,3,0,3,0,3,0,3,0,3
        .byte 4,4,4,4,0,0,4,4,4,4
        .byte 0,0,0,0,0,0,0,0,0,0
        .byte 5,5,5,0,0,0,0,5,5,5
        .byte 0,0,0,0,0,0,0,0,0,0
        .byte 0,0,0,0,0,0,0,0,0,0

        .align 4
; The table before any game was saved.
table_scores:
        .dword 250, 200, 150, 100, 50
table_names:
        .asciz "VELM"
        .space ENTRY - 5
        .asciz "VELM"
        .space ENTRY - 5
        .asciz "VELM"
        .space ENTRY - 5
        .asciz "VELM"
        .space ENTRY - 5
        .asciz "VELM"
        .space ENTRY - 5

        .bss
state:        .space 4
asked_in:     .space 4          ; the state to go back to when the player does not quit
window_geo:   .space 20
view_w:       .space 4
view_h:       .space 4
field_x:      .space 4          ; the field's top left in the view
field_y:      .space 4
h_back:       .space 4          ; bitmaps
h_bricks:     .space 4
h_pad:        .space 4
h_ball:       .space 4
h_layer:      .space 4
layer_dirty:  .space 4
tune:         .space 4          ; 0 or 1: the piece playing
sim_time:     .space 4          ; the clock time the world has reached
score:        .space 4
lives:        .space 4
level:        .space 4
bricks_left:  .space 4
pad_x:        .space 4          ; the paddle's left edge in the field
steer:        .space 4          ; paddle pixels per step from the arrow keys
ball_x:       .space 4          ; the ball's top left, in 1/256 pixel
ball_y:       .space 4
ball_vx:      .space 4          ; its speed, in 1/256 pixel per step
ball_vy:      .space 4
hit_any:      .space 4
entry:        .space 4          ; the table entry whose name is being typed
name_len:     .space 4
number:       .space 4
typed:        .space 8          ; message 14's bytes
grid:         .space COLS * ROWS
text:         .space 128
name_read:    .space ENTRY * TABLE_N
