; CPU-bound cartridge for the recompiler benchmark: rendering, NMI and sound stay off, and
; the main loop calls one routine, `work` at $8100, for ever. `work` runs the instruction
; mix games spend their time in (zero-page and absolute,X loads and stores, ADC, compares,
; a (zp),Y read, read-modify-writes on zero page and RAM, a page-crossing read, taken and
; untaken branches, JSR/RTS) about 60,000 instructions long, with no register access, so
; the benchmark can also call it directly and time the CPU alone.
.segment "HEADER"
    .byte "NES", $1A, 2, 1, $00, $00, 0, 0, 0, 0, 0, 0, 0, 0

ptr   = $10
count = $12

.segment "CODE"
    .org $8000
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #0
    sta $2000
    sta $2001
    sta $4015
    lda #$40
    sta $4017
    lda #<$0300
    sta ptr
    lda #>$0300
    sta ptr+1
main:
    jsr work
    jmp main

    .res $8100 - *, $EA
work:
    lda #16
    sta count
@outer:
    jsr inner
    inc $30
    dec count
    bne @outer
    rts

inner:
    ldx #0
    ldy #0
@loop:
    lda $0200,x
    clc
    adc #3
    sta $0200,x
    eor (ptr),y
    sta $20
    inc $21
    inc $0400
    cmp #$80
    bcc @low
    lda $02F1,x             ; crosses into page 3 for most of X
    ora $22
@low:
    iny
    dex
    bne @loop
    rts
nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
