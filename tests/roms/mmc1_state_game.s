; A busy little game for save-state tests: MMC1 with eight PRG banks and CHR RAM. The main
; loop switches PRG banks and fills work RAM and PRG RAM from a shift register; the NMI
; handler records how far the main loop got when it came, reads the controller, moves sprites and the scroll with it, writes pattern
; memory, the palette and a nametable, and plays all five sound channels. Everything a
; save state holds changes from frame to frame, and most of it depends on the input.
.segment "HEADER"
    .byte "NES", $1A, 8, 0, $10, $00, 0, 0, 0, 0, 0, 0, 0, 0

.segment "ZEROPAGE"
frame:   .res 1
buttons: .res 1
seed:    .res 2
sum:     .res 1
px:      .res 1
py:      .res 1
tmp:     .res 1
count:   .res 1

; Each switchable bank starts with 256 bytes of its own value.
.segment "BANK0"
    .res 256, $00
.segment "BANK1"
    .res 256, $11
.segment "BANK2"
    .res 256, $22
.segment "BANK3"
    .res 256, $33
.segment "BANK4"
    .res 256, $44
.segment "BANK5"
    .res 256, $55
.segment "BANK6"
    .res 256, $66

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    inx
    stx $2000
    stx $2001
    stx $4010
    lda #$40
    sta $4017               ; no frame interrupt
    lda #$80
    sta $8000               ; empty the MMC1 shift register
    lda #$0E                ; vertical mirroring, last bank fixed at $C000, 8 KiB CHR
    jsr mmc1_control
    lda #$01
    sta seed
:   bit $2002
    bpl :-
:   bit $2002
    bpl :-

    ; Pattern memory: byte = low address byte xor (page x 2).
    lda #$00
    sta $2006
    sta $2006
    ldy #32
    ldx #0
@chr:
    tya
    asl a
    sta tmp
    txa
    eor tmp
    sta $2007
    inx
    bne @chr
    dey
    bne @chr

    ; Both nametables: tile = low address byte + page.
    lda #$20
    sta $2006
    lda #$00
    sta $2006
    ldy #8
@nt:
    txa
    sta tmp
    tya
    clc
    adc tmp
    sta $2007
    inx
    bne @nt
    dey
    bne @nt

    ; Palette: entry i = i x 5 mod 64.
    lda #$3F
    sta $2006
    lda #$00
    sta $2006
    tax
@pal:
    txa
    sta tmp
    asl a
    asl a
    clc
    adc tmp
    and #$3F
    sta $2007
    inx
    cpx #32
    bne @pal

    ; Sprites: Y = 3i, tile i, attributes i & $23, X = 4i.
    ldx #0
    ldy #0
@oam:
    tya
    sta tmp
    asl a
    adc tmp
    sta $0200,x
    tya
    sta $0201,x
    and #$23
    sta $0202,x
    tya
    asl a
    asl a
    sta $0203,x
    inx
    inx
    inx
    inx
    iny
    cpy #64
    bne @oam

    ; Sound: DMC sample of 257 bytes from $C000 (this code), the other channels on.
    lda #$0E
    sta $4010
    lda #$00
    sta $4012
    lda #$10
    sta $4013
    lda #$0F
    sta $4015

    lda #$90                ; NMI on, background from $1000
    sta $2000
    lda #$1E
    sta $2001

main:
    inc count               ; how far the main loop got, kept by every NMI
    lda seed                ; 16-bit shift register
    asl a
    rol seed+1
    bcc :+
    eor #$2D
:   sta seed
    ldx seed+1
    sta $0300,x
    sta $6000,x
    and #$07                ; any bank at $8000
    jsr mmc1_prg
    lda $8000
    clc
    adc sum
    sta sum
    ldx frame
    sta $0400,x
    jmp main

; MMC1 register writes, five bits from A, lowest first.
mmc1_control:
    sta $8000
    lsr a
    sta $8000
    lsr a
    sta $8000
    lsr a
    sta $8000
    lsr a
    sta $8000
    rts

mmc1_prg:
    sta $E000
    lsr a
    sta $E000
    lsr a
    sta $E000
    lsr a
    sta $E000
    lsr a
    sta $E000
    rts

nmi:
    pha
    txa
    pha
    tya
    pha
    lda count               ; where the interrupt came: any shift in its timing shows
    ldx frame
    sta $0500,x

    lda #$00
    sta $2003
    lda #$02
    sta $4014               ; sprite DMA from $0200

    lda frame               ; one byte of pattern memory
    and #$1F
    sta $2006
    lda seed
    sta $2006
    lda buttons
    eor frame
    sta $2007

    lda #$3F                ; one palette entry
    sta $2006
    lda frame
    and #$1F
    sta $2006
    lda seed+1
    and #$3F
    sta $2007

    lda frame               ; one nametable byte
    and #$07
    ora #$20
    sta $2006
    lda sum
    sta $2006
    lda buttons
    sta $2007

    ldx #1                  ; controller: A first, Right last
    stx $4016
    dex
    stx $4016
    ldx #8
:   lda $4016
    lsr a
    ror buttons
    dex
    bne :-

    lda buttons             ; the d-pad moves sprite 0 and the scroll
    bpl :+
    inc px
:   asl a
    bpl :+
    dec px
:   asl a
    bpl :+
    inc py
:   asl a
    bpl :+
    dec py
:   lda py
    sta $0200
    lda px
    sta $0203
    ldx #4                  ; the other sprites fall
:   inc $0200,x
    inx
    inx
    inx
    inx
    bne :-

    bit $2002
    lda px
    sta $2005
    lda py
    sta $2005
    lda buttons
    and #$01
    ora #$90
    sta $2000

    lda frame               ; a note every eight frames
    and #$07
    bne @no_note
    lda buttons
    and #$C0
    ora #$3F
    sta $4000               ; pulse 1: duty from Left/Right, constant volume
    lda #$8A
    sta $4001               ; sweep
    lda seed
    sta $4002
    lda #$09
    sta $4003
    lda #$B8
    sta $4004               ; pulse 2 with the envelope
    lda frame
    sta $4006
    lda #$0A
    sta $4007
    lda #$FF
    sta $4008               ; triangle
    lda sum
    sta $400A
    lda #$09
    sta $400B
    lda #$3C
    sta $400C               ; noise
    lda frame
    and #$0F
    sta tmp
    lda buttons
    and #$02
    asl a
    asl a
    asl a
    asl a
    asl a
    asl a
    ora tmp
    sta $400E
    lda #$08
    sta $400F
@no_note:
    lda frame               ; the DMC sample again every 32 frames
    and #$1F
    bne :+
    lda #$1F
    sta $4015
:   inc frame

    pla
    tay
    pla
    tax
    pla
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
