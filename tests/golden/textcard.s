; Text test card: the twelve faces at three line heights, underline, the three alignments, the
; three kinds of background, italic widening, a word-broken paragraph, and Cyrillic and Greek
; lines, drawn into a 640 x 400 ScreenBitmap on the second start-up message. The golden test runs
; it headless (--display 640x400) and compares the screenshot with textcard.png.

        .stacksize 65536
        .heapsize  1048576

BG      = 0xFF402818            ; dark blue (red in the low byte)
WHITE   = 0xFFFFFFFF
BLACK   = 0xFF000000
RED     = 0xFF0000FF
YELLOW  = 0xFF00FFFF
PANEL   = 0xFF705030
SEE     = 0x00000000            ; see-through: the destination shows around the glyphs
TIMES   = 0x01000000
COURIER = 0x00200000
BOLD    = 0x00400000
ITALIC  = 0x08000000
ULINE   = 0x10000000
CUT     = 0x20000000
WBREAK  = 0x40000000
CENTRE  = 0x00020000
RIGHT   = 0x00040000

main:   enter 0, 0
        cmp.d [FP + 12], MSG_STARTUP2
        beq card
        ret

card:   sys SYS_RECT, 0, 0, 0, 640, 400, BG, 0

        ; --- the twelve faces, each at line heights 12, 16 and 24 ---
        mov.d R1, 0                 ; index into the style table
        mov.d R2, 4                 ; y
faces:  mov.d R3, [styles + R1]
        sys SYS_TEXT, 0, "Quick Wafer 0123", 4, R2, 140, 12, R3, SEE, WHITE
        sys SYS_TEXT, 0, "Quick Wafer 0123", 150, R2, 190, 16, R3, SEE, YELLOW
        sys SYS_TEXT, 0, "Quick Wafer 0123", 345, R2, 290, 24, R3, SEE, WHITE
        add.d R2, 24
        add.d R1, 4
        cmp.d R1, 48
        bne faces

        ; --- underline, backgrounds and italic widening ---
        sys SYS_TEXT, 0, "Underlined text", 4, 296, 200, 20, ULINE, WHITE, BLACK
        sys SYS_TEXT, 0, "Opaque red", 4, 320, 200, 20, BOLD, RED, WHITE
        sys SYS_HSVSQUARE, 0, 4, 344, 200, 20, 40
        sys SYS_TEXT, 0, "See-through over colours", 4, 344, 200, 20, BOLD, SEE, BLACK
        sys SYS_TEXT, 0, "White background", 4, 368, 200, 20, TIMES, 0xFFFFFFFF, BLACK
        sys SYS_TEXT, 0, "Italic", 214, 296, 120, 20, ITALIC, YELLOW, BLACK
        sys SYS_TEXT, 0, "Italic", 214, 320, 120, 20, ITALIC | TIMES | BOLD, YELLOW, BLACK

        ; --- the three alignments in a panel 150 wide, and a centred text wider than it ---
        sys SYS_RECT, 0, 340, 296, 150, 96, PANEL, WHITE
        sys SYS_TEXT, 0, "Left", 340, 298, 150, 18, 0, SEE, WHITE
        sys SYS_TEXT, 0, "Centre", 340, 318, 150, 18, CENTRE, SEE, WHITE
        sys SYS_TEXT, 0, "Right", 340, 338, 150, 18, RIGHT, SEE, WHITE
        sys SYS_TEXT, 0, "Centred and wider than its box", 340, 358, 150, 18, CENTRE, RED, WHITE
        sys SYS_TEXT, 0, "Cut after the last letter that fits", 340, 376, 150, 14, CUT | COURIER, SEE, YELLOW

        ; --- a paragraph broken at spaces, line by line from the byte counts ---
        mov.d R1, para
        mov.d R2, 296
wrap:   sys SYS_TEXT, 0, R1, 500, R2, 136, 14, WBREAK | TIMES, SEE, WHITE
        mov.d R3, R14
        and.d R3, 0xFFFF
        tst.d R3
        beq cyr
        add.d R1, R3
        add.d R2, 14
        cmp.d R2, 380
        ble wrap
cyr:
        ; --- Cyrillic and Greek ---
        sys SYS_TEXT, 0, "Съешь же ещё этих булок", 214, 344, 126, 16, 0, SEE, WHITE
        sys SYS_TEXT, 0, "Ξεσκεπάζω την ψυχή", 214, 368, 126, 20, TIMES | ITALIC, SEE, YELLOW
        ret

        .align 4
styles: .dword 0, BOLD, ITALIC, BOLD | ITALIC
        .dword TIMES, TIMES | BOLD, TIMES | ITALIC, TIMES | BOLD | ITALIC
        .dword COURIER, COURIER | BOLD, COURIER | ITALIC, COURIER | BOLD | ITALIC
para:   .asciz "The quick brown fox jumps over the lazy dog while the band plays on."
