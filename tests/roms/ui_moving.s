; A cartridge whose whole picture changes colour every 8 frames, with rendering off so that
; the picture is the backdrop colour, and which plays one steady square-wave tone: a running
; game that a test can see move and hear, and see stand still while the menu pauses it. The
; code is short, so PRG from $8100 on is free filler that a test may change (to give the ROM
; another CRC).
.segment "HEADER"
    .byte "NES", $1A, 2, 1, $00, $00, 0, 0, 0, 0, 0, 0, 0, 0

FRAMES = $10

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
wait1:
    bit $2002
    bpl wait1
wait2:
    bit $2002
    bpl wait2
    lda #$01            ; pulse 1 on: 50 % duty, constant volume 15, length held, about 440 Hz
    sta $4015
    lda #$BF
    sta $4000
    lda #$FD
    sta $4002
    lda #$00
    sta $4003
    lda #$80            ; NMI at every vertical blank
    sta $2000
loop:
    jmp loop

nmi:
    inc FRAMES
    lda FRAMES
    lsr
    lsr
    lsr
    and #$0F
    tax
    lda #$3F            ; the backdrop colour, $3F00
    sta $2006
    lda #$00
    sta $2006
    lda colours,x
    sta $2007
    lda #$00            ; leave the address off the palette
    sta $2006
    sta $2006
irq:
    rti

colours:
    .byte $01, $11, $21, $31, $02, $12, $22, $32, $04, $14, $24, $34, $06, $16, $26, $36

.segment "VECTORS"
    .word nmi, reset, irq
