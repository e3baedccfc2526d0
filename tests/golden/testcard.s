; Graphics test card: every shape, blit mode, stretch, alpha and colour operation drawn once
; into a 320 x 240 ScreenBitmap on the second start-up message. The golden test runs it headless
; (--display 320x240) and compares the screenshot with testcard.png pixel for pixel.

        .stacksize 65536
        .heapsize  1048576

BG      = 0xFF403830            ; opaque grey-blue background (red in the low byte)
WHITE   = 0xFFFFFFFF
BLACK   = 0xFF000000
RED     = 0xFF0000FF
YELLOW  = 0xFF00FFFF
CYAN    = 0xFFFFFF00
SCRATCH = 0xFFFFFFFE            ; hBM of TextScratch

main:   enter 0, 0
        cmp.d [FP + 12], MSG_STARTUP2
        beq card
        ret

card:   sys SYS_RECT, 0, 0, 0, 320, 240, BG, 0

        ; --- HSV squares: three hues, the third mirrored left to right ---
        sys SYS_HSVSQUARE, 0, 8, 8, 64, 64, 0
        sys SYS_HSVSQUARE, 0, 80, 8, 64, 64, 84
        sys SYS_HSVSQUARE, 0, 152, 8, -64, 64, 0x1A8     ; hue 168 from the low byte

        ; --- rectangles: fill and frame, frame only, translucent overlaps ---
        sys SYS_RECT, 0, 224, 8, 40, 30, 0xFFC06020, WHITE
        sys SYS_RECT, 0, 244, 22, 40, 30, 0x8000FF00, 0x80FF00FF
        sys SYS_RECT, 0, 270, 8, 40, 12, 0, YELLOW
        sys SYS_RECT, 0, 290, 40, 24, 24, 0x60FFFFFF, 0

        ; --- ellipses: the even and odd sizes, flat ones, translucent and framed ---
        sys SYS_ELLIPSE, 0, 8, 84, 9, 9, WHITE, RED
        sys SYS_ELLIPSE, 0, 22, 84, 10, 10, WHITE, 0
        sys SYS_ELLIPSE, 0, 8, 100, 15, 7, YELLOW, 0
        sys SYS_ELLIPSE, 0, 8, 110, 9, 3, YELLOW, 0
        sys SYS_ELLIPSE, 0, 8, 116, 9, 1, YELLOW, 0
        sys SYS_ELLIPSE, 0, 40, 84, 60, 40, 0xFFFF8000, BLACK
        sys SYS_ELLIPSE, 0, 70, 100, 40, 44, 0x8000FFFF, 0
        sys SYS_ELLIPSE, 0, 112, 84, 0, 30, 0, WHITE       ; width 0: a vertical line

        ; --- lines: a star as a point list, Bresenham fan, dashed frame ---
        sys SYS_POLYLINE, 0, star, 6, WHITE
        mov.d R3, 0
fan:    sys SYS_POLYLINE, 0, fanpts, 2, 0xC000C0FF
        add.d [fanpts + 8], 9
        add.d R3, 1
        cmp.d R3, 8
        bne fan
        sys SYS_LINEPAT, 0xF0F0F0F0
        sys SYS_RECT, 0, 250, 84, 62, 40, 0, YELLOW
        sys SYS_LINEPAT, 0xCCCCCCCC
        sys SYS_POLYLINE, 0, dashed, 2, WHITE
        sys SYS_LINEPAT, 0xFFFFFFFF

        ; --- a heap bitmap: drawn into, keyed, given alpha, blitted and stretched ---
        sys SYS_NEWBM, 32, 32
        mov.d [bm], R14
        sys SYS_RECT, [bm], 0, 0, 32, 32, RED, 0
        sys SYS_ELLIPSE, [bm], 4, 4, 24, 24, CYAN, 0
        sys SYS_HSVSQUARE, [bm], 10, 10, 12, 12, 42
        sys SYS_PUTPIXEL, [bm], 0, 0, WHITE
        sys SYS_PUTPIXEL, [bm], 31, 31, 0x80FFFFFF
        sys SYS_SETALPHA, [bm], 0, 0, 32, 32, 0x0000FF, 0, 0    ; red becomes transparent
        sys SYS_SETALPHA, [bm], 16, 0, 16, 32, -2, -1, 160      ; right half at alpha 160
        sys SYS_BLIT, 0, 8, 150, [bm], 0, 0, 32, 32, 0, 0, 0
        sys SYS_BLIT, 0, 44, 150, [bm], 0, 0, 32, 32, 1, 0, 0
        sys SYS_BLIT, 0, 80, 150, [bm], 6, 6, 20, 20, 0, 80 + 70, 150 + 50   ; tiled
        sys SYS_STRETCH, 0, 156, 150, 64, 64, [bm], 0, 0, 32, 32, 0, 0
        sys SYS_STRETCH, 0, 224, 150, 16, 16, [bm], 0, 0, 32, 32, 0, 0
        sys SYS_STRETCH, 0, 244, 150, 48, 20, [bm], 0, 0, 32, 32, 0, 0
        sys SYS_STRETCH, 0, 224, 176, 12, 12, [bm], 8, 8, 16, 16, 300, 224     ; tiled stretch
        ; through TextScratch and back, and a copy within the screen that overlaps itself
        sys SYS_BLIT, SCRATCH, 0, 0, 0, 8, 8, 64, 16, 0, 0, 0
        sys SYS_BLIT, 0, 8, 206, SCRATCH, 0, 0, 64, 16, 1, 0, 0
        sys SYS_BLIT, 0, 80, 206, 0, 78, 206, 40, 16, 0, 0, 0
        sys SYS_FREEBM, [bm]

        ; --- colour: Colorize, the conversions, GetPixel, the clip rectangle ---
        sys SYS_COLORIZE, 0, 8, 8, 32, 32, 168, -1, 0, 0
        sys SYS_COLORIZE, 0, 80, 40, 32, 32, -1, 0, -128, 0
        sys SYS_COLORIZE, 0, 112, 40, 32, 32, -1, -1, 0, 200
        sys SYS_GETPIXEL, 0, 60, 60
        sys SYS_RECT, 0, 300, 150, 14, 14, R14, WHITE
        sys SYS_RGB2HSV, 0xFF2080FF
        mov.d R5, R14
        sys SYS_HSV2RGB, R5
        sys SYS_RECT, 0, 300, 168, 14, 14, R14, 0
        sys SYS_SETCLIP, 0, 300, 190, 12, 12, oldclip
        sys SYS_ELLIPSE, 0, 280, 170, 60, 60, WHITE, RED
        sys SYS_SETCLIP, 0, [oldclip], [oldclip + 4], [oldclip + 8], [oldclip + 12], 0
        ret

star:   .dword 200, 84, 220, 140, 172, 104, 228, 104, 180, 140, 200, 84
fanpts: .dword 180, 148, 190, 124
dashed: .dword 250, 130, 312, 146

        .bss
bm:      .space 4
oldclip: .space 16
