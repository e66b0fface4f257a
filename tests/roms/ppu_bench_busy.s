; Benchmark cartridge: a CPU that never idles while the picture unit draws a full screen.
; The main loop does 16-bit arithmetic, table lookups and RAM copies without end; each
; NMI copies 64 sprites by DMA, scrolls the background one pixel and moves the sprites.
.segment "HEADER"
    .byte "NES", $1A, 2, 1, $01, $00, 0, 0, 0, 0, 0, 0, 0, 0   ; vertical mirroring

.segment "ZEROPAGE"
acc:     .res 2
seed:    .res 2
frame:   .res 1
scroll:  .res 1
ptr:     .res 2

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

    lda #$3F                ; palette: 32 entries
    sta $2006
    lda #$00
    sta $2006
    ldx #0
@pal:
    txa
    ora #$10
    sta $2007
    inx
    cpx #32
    bne @pal

    lda #$20                ; both nametables: tiles 1-3 in stripes, varied attributes
    sta $2006
    lda #$00
    sta $2006
    ldy #8                  ; 8 pages of 256 bytes = $2000-$27FF
    ldx #0
@nt:
    txa
    and #3
    sta $2007
    inx
    bne @nt
    dey
    bne @nt

    ldx #0                  ; 64 sprites, two per Y from 64 to 95: 16 on a line
@spr:
    txa
    lsr a
    lsr a
    lsr a
    ora #$40
    sta $0200,x             ; Y
    lda #2
    sta $0201,x             ; tile
    txa
    and #3
    sta $0202,x             ; attributes: palettes 0-3
    txa
    sta $0203,x             ; X
    inx
    inx
    inx
    inx
    bne @spr

    lda #$80                ; NMI on, 8x8 sprites
    sta $2000
    lda #$1E                ; background and sprites, no clipping
    sta $2001
    lda #$40                ; no frame IRQ from the audio unit: nothing here would
    sta $4017               ; acknowledge it, and the CPU would only ever re-enter irq

main:                       ; busy arithmetic: a 16-bit LFSR feeding a running sum
    lda seed
    ora seed+1
    bne @seeded
    lda #$A5
    sta seed
@seeded:
    ldy #0
@work:
    lsr seed+1
    ror seed
    bcc @nofeed
    lda seed+1
    eor #$B4
    sta seed+1
@nofeed:
    clc
    lda acc
    adc seed
    sta acc
    lda acc+1
    adc seed+1
    sta acc+1
    lda square_table,y      ; indexed reads from PRG
    sta $0300,y             ; and writes to RAM
    iny
    bne @work
    ldx #0                  ; copy a page of RAM around
@copy:
    lda $0300,x
    sta $0400,x
    dex
    bne @copy
    jmp main

nmi:
    pha
    txa
    pha
    lda #$00
    sta $2003
    lda #$02
    sta $4014               ; sprite DMA
    inc scroll
    lda scroll
    sta $2005
    lda #0
    sta $2005
    lda #$80
    sta $2000
    inc frame
    ldx #0                  ; move every sprite one pixel right
@move:
    inc $0203,x
    inx
    inx
    inx
    inx
    bne @move
    pla
    tax
    pla
irq:
    rti

.segment "RODATA"
square_table:
    .repeat 256, i
    .byte (i * i) & $FF
    .endrepeat

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .res 16, 0                                          ; tile 0: empty
    .byte $FF,$81,$81,$81,$81,$81,$81,$FF, $00,$00,$00,$00,$00,$00,$00,$00   ; tile 1: box, colour 1
    .byte $3C,$7E,$FF,$FF,$FF,$FF,$7E,$3C, $3C,$42,$81,$81,$81,$81,$42,$3C   ; tile 2: ball, colours 1-3
    .byte $AA,$55,$AA,$55,$AA,$55,$AA,$55, $FF,$00,$FF,$00,$FF,$00,$FF,$00   ; tile 3: checks
