; A stand-in for the game as the host sees it, laid out like the game's MMC1 cartridge.
; Every NMI it stores the controller byte, counts the NMI, notes how far the main loop got
; since the previous NMI, and runs the lives decrement at bank 7 $CB15 (the instruction
; the infinite_lives cheat skips). Everything lands in work RAM, so a RAM log shows it.

PAD     = $20   ; controller byte read in the last NMI (bit 0 A .. bit 7 Right)
NMIS    = $21   ; NMIs handled
SHIFT   = $22
SPIN    = $10   ; 16-bit main-loop count since the last NMI
SPUN    = $12   ; SPIN as the last NMI found it
LIVES   = $30   ; decremented by every NMI unless the cheat skips it

.segment "HEADER"
    .byte "NES", $1A, 8, 1, $10, $00, 0, 0, 0, 0, 0, 0, 0, 0

.segment "CODE"
    .org $C000
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #$80            ; NMI at every vertical blank
    sta $2000
loop:
    inc SPIN
    bne loop
    inc SPIN+1
    jmp loop

nmi:
    lda SPIN
    sta SPUN
    lda SPIN+1
    sta SPUN+1
    lda #0
    sta SPIN
    sta SPIN+1
    lda #1              ; latch the buttons, then shift them out A first
    sta $4016
    lda #0
    sta $4016
    ldx #8
@read:
    lda $4016
    lsr a
    ror SHIFT
    dex
    bne @read
    lda SHIFT
    sta PAD
    inc NMIS
    jsr lose_life
irq:
    rti

    .res $CB15 - *, $EA
lose_life:
    dec a:LIVES         ; 3 bytes, 6 cycles: what the infinite_lives patch skips
    rts

.segment "VECTORS"
    .word nmi, reset, irq
