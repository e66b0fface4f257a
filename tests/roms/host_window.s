; A still picture and a steady tone for the windowed host's end-to-end tests.
;
; The picture: a red border one tile wide around four areas (green, white, a one-pixel
; red-and-blue checkerboard, and the blue backdrop), so that a screen capture shows where
; the picture lies, its scaling and single pixels. The sound: pulse 1 playing about 440 Hz
; at full volume for as long as the program runs. Every NMI stores the controller byte and
; counts frames in 16 bits, so a RAM log shows what the game saw and whether it ran.

PAD     = $20   ; controller byte read in the last NMI (bit 0 A .. bit 7 Right)
FRAMES  = $22   ; 16-bit NMI count, low byte first
SHIFT   = $24
ROW     = $25

.segment "HEADER"
    .byte "NES", $1A, 2, 1, $00, $00, 0, 0, 0, 0, 0, 0, 0, 0

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #0
    sta $2000
    sta $2001
    bit $2002
@wait1:
    bit $2002
    bpl @wait1
@wait2:
    bit $2002
    bpl @wait2

    ; palette 0: backdrop blue, red, green, white
    lda #$3F
    sta $2006
    lda #$00
    sta $2006
    ldx #0
@pal:
    lda palette, x
    sta $2007
    inx
    cpx #4
    bne @pal

    ; nametable 0, row by row
    lda #$20
    sta $2006
    lda #$00
    sta $2006
    lda #0
    sta ROW
@row:
    ldx #0
@col:
    jsr tile_at         ; A = tile for (X, ROW)
    sta $2007
    inx
    cpx #32
    bne @col
    inc ROW
    lda ROW
    cmp #30
    bne @row
    ldx #64             ; attribute table: palette 0 everywhere
    lda #0
@attr:
    sta $2007
    dex
    bne @attr

    ; the tone: pulse 1, duty 50 %, constant volume 15, period 253 (about 440 Hz)
    lda #$01
    sta $4015
    lda #$BF
    sta $4000
    lda #$08            ; sweep off (negate set, shift 0)
    sta $4001
    lda #253
    sta $4002
    lda #$00
    sta $4003

    bit $2002
    lda #0
    sta $2005
    sta $2005
    lda #$0A            ; background on, also in the leftmost 8 pixels
    sta $2001
    lda #$80            ; NMI at every vertical blank
    sta $2000
loop:
    jmp loop

; Tile for column X, row ROW: border 1, then quadrants 2 (top left), 3 (top right),
; 4 (bottom left, checkerboard) and 0 (bottom right, backdrop).
tile_at:
    lda ROW
    beq @border
    cmp #29
    beq @border
    cpx #0
    beq @border
    cpx #31
    beq @border
    cmp #15
    bcs @bottom
    cpx #16
    bcs @three
    lda #2
    rts
@three:
    lda #3
    rts
@bottom:
    cpx #16
    bcs @zero
    lda #4
    rts
@zero:
    lda #0
    rts
@border:
    lda #1
    rts

nmi:
    pha
    txa
    pha
    inc FRAMES
    bne @read
    inc FRAMES+1
@read:
    lda #1              ; latch the buttons, then shift them out A first
    sta $4016
    lda #0
    sta $4016
    ldx #8
@bit:
    lda $4016
    lsr a
    ror SHIFT
    dex
    bne @bit
    lda SHIFT
    sta PAD
    bit $2002
    lda #0
    sta $2005
    sta $2005
    lda #$80
    sta $2000
    pla
    tax
    pla
irq:
    rti

palette:
    .byte $21, $16, $2A, $30

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    ; tile 0: colour 0
    .res 16, $00
    ; tile 1: colour 1
    .res 8, $FF
    .res 8, $00
    ; tile 2: colour 2
    .res 8, $00
    .res 8, $FF
    ; tile 3: colour 3
    .res 16, $FF
    ; tile 4: colour 1 and colour 0 in a one-pixel checkerboard
    .byte $AA, $55, $AA, $55, $AA, $55, $AA, $55
    .res 8, $00
