; Audio benchmark cartridge: a program that writes the audio registers about a thousand
; times a frame, as a sample player or a busy sound driver does. The main loop plays a
; 64-step wave through the DMC level ($4011) and, on every pass, moves pulse 1's volume
; and period, pulse 2's duty and the triangle's period; the noise and pulse 2 play on.
; The picture is a striped background that the NMI scrolls.
.segment "HEADER"
    .byte "NES", $1A, 2, 1, $01, $00, 0, 0, 0, 0, 0, 0, 0, 0   ; vertical mirroring

.segment "ZEROPAGE"
frame:   .res 1
scroll:  .res 1

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #0
    sta $2000
    sta $2001
@wait1:                     ; two vertical blanks for the console to settle
    bit $2002
    bpl @wait1
@wait2:
    bit $2002
    bpl @wait2

    lda #$3F                ; palette
    sta $2006
    lda #$00
    sta $2006
    ldx #0
@pal:
    txa
    ora #$20
    sta $2007
    inx
    cpx #32
    bne @pal

    lda #$20                ; both nametables: stripes of tiles 1 and 2
    sta $2006
    lda #$00
    sta $2006
    ldy #8
    ldx #0
@nt:
    txa
    and #1
    ora #1
    sta $2007
    inx
    bne @nt
    dey
    bne @nt

    lda #$40                ; no frame IRQ: nothing here acknowledges it
    sta $4017
    lda #$0F                ; pulses, triangle and noise on
    sta $4015
    lda #$B8                ; pulse 1: duty 2, halted, constant volume 8
    sta $4000
    lda #$00
    sta $4001
    lda #$80
    sta $4002
    lda #$01
    sta $4003
    lda #$7C                ; pulse 2: duty 1, halted, constant volume 12
    sta $4004
    lda #$00
    sta $4005
    lda #$20
    sta $4006
    lda #$02
    sta $4007
    lda #$FF                ; triangle: held on
    sta $4008
    lda #$60
    sta $400A
    lda #$01
    sta $400B
    lda #$34                ; noise: halted, constant volume 4, a middle period
    sta $400C
    lda #$08
    sta $400E
    lda #$08
    sta $400F

    lda #$80                ; NMI on
    sta $2000
    lda #$0A                ; background only
    sta $2001

; Five writes a pass, a pass about 145 cycles: about 1,000 writes a frame.
main:
    ldx #0
@pass:
    lda wave,x
    sta $4011               ; the wave, as raw DMC levels
    lsr a
    lsr a
    lsr a
    ora #$B0
    sta $4000               ; pulse 1 volume follows it
    txa
    ora #$40
    sta $4002               ; pulse 1 period
    txa
    asl a
    asl a
    and #$C0
    ora #$3C
    sta $4004               ; pulse 2 duty
    lda wave,x
    sta $400A               ; triangle period
    ldy #16                 ; the rest of the pass: a sound driver's other work
@delay:
    dey
    bne @delay
    inx
    txa
    and #63
    tax
    jmp @pass

nmi:
    pha
    inc frame
    inc scroll
    lda scroll
    sta $2005
    lda #0
    sta $2005
    pla
irq:
    rti

.segment "RODATA"
wave:                       ; one period of a rounded wave, 64 levels in 0-127
    .byte 64, 76, 88, 99, 109, 117, 123, 126, 127, 126, 123, 117, 109, 99, 88, 76
    .byte 64, 52, 40, 29, 19, 11, 5, 2, 1, 2, 5, 11, 19, 29, 40, 52
    .byte 64, 70, 76, 82, 88, 93, 99, 104, 109, 113, 117, 120, 123, 125, 126, 127
    .byte 127, 126, 125, 123, 120, 117, 113, 109, 104, 99, 93, 88, 82, 76, 70, 64

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .res 16, 0                                          ; tile 0: empty
    .byte $FF,$81,$81,$81,$81,$81,$81,$FF, $00,$00,$00,$00,$00,$00,$00,$00   ; tile 1: box
    .byte $AA,$55,$AA,$55,$AA,$55,$AA,$55, $FF,$00,$FF,$00,$FF,$00,$FF,$00   ; tile 2: checks
