; A main loop that runs from work RAM, as programs do that copy their loop and their
; bank-switching trampolines there: reset copies the loop to $0300 and jumps to it. Every
; frame the loop waits in RAM, one kind of wait per frame in turn:
;   0 load of a flag, branch back      (the NMI handler sets the flag)
;   1 bit $2002, bpl back              (the next vertical blank)
;   2 jmp to itself                    (the NMI handler sends it on)
;   3 a counted loop over a buffer, then the flag
; After the wait, even frames map banks 0-2 at $8000 in turn (MMC1 writes from RAM) and
; call each bank's routine, which sums its table with the buffer and calls back a helper
; in RAM; odd frames stay in RAM and mix the buffer with the controller. The NMI handler
; (in ROM) counts frames, reads the controller, moves a sprite with it, scrolls and plays
; a tone, so the frames draw a picture and make sound.
.include "mmc1.inc"
.include "pad.inc"

.segment "HEADER"
    .byte "NES", $1A, 8, 1, $10, $00, 0, 0, 0, 0, 0, 0, 0, 0   ; MMC1, CHR ROM

frames  = $00
flag    = $01
kind    = $02
pad     = $03
passes  = $04   ; 2 bytes
bank    = $06
total   = $07
sprite  = $08   ; x of the sprite
oam     = $0200
buffer  = $0600

; Bank k's routine at $8000: A = the sum of its table with the buffer, through the helper
; in RAM, which adds it into `total`.
.macro bank_body k
    .org $8000
.scope
    ldy #0
    lda #k
@sum:
    clc
    adc table,y
    eor buffer,y
    iny
    cpy #32
    bne @sum
    jsr ram_helper
    rts
table:
    .repeat 32, i
        .byte <(i * (k + 3) + 7)
    .endrep
.endscope
.reloc
.endmacro

.repeat 3, k
.segment .sprintf("BANK%d", k)
    bank_body k
.endrep

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #$40                ; no frame interrupt
    sta $4017
    lda #$80                ; MMC1: reset the shift register, then
    sta $8000
    lda #$0E                ; vertical mirroring, $C000 fixed to the last bank, 8 KiB CHR
    mmc1_write $8000
    bit $2002
@vbl1:
    bit $2002
    bpl @vbl1
@vbl2:
    bit $2002
    bpl @vbl2

    ldx #0                  ; the loop into RAM
@copy:
    lda ram_image,x
    sta $0300,x
    lda ram_image+256,x
    sta $0400,x
    lda #$F0                ; every sprite below the picture
    sta oam,x
    inx
    bne @copy
    lda #100                ; but sprite 0
    sta oam
    lda #1
    sta oam+1

    lda #$3F                ; palette: a few colours
    sta $2006
    lda #$00
    sta $2006
    ldx #0
@palette:
    txa
    asl a
    ora #$01
    sta $2007
    inx
    cpx #32
    bne @palette
    lda #$20                ; nametable 0: tiles 0-3 in diagonal stripes
    sta $2006
    lda #$00
    sta $2006
    ldy #0
@rows:
    ldx #0
@cols:
    txa
    clc
    adc rows_offset,y
    and #3
    sta $2007
    inx
    cpx #32
    bne @cols
    iny
    cpy #30
    bne @rows

    lda #$01                ; pulse 1 on, constant volume, length halted
    sta $4015
    lda #$BF
    sta $4000
    lda #$80                ; NMI on
    sta $2000
    lda #$1E                ; background and sprites
    sta $2001
    jmp ram_main

rows_offset:
    .repeat 30, i
        .byte i
    .endrep

; Counts the frame and sets the flag, copies the sprites, scrolls, plays a tone that
; follows the frame count and moves the sprite with the controller. A jump to itself in
; RAM (kind 2) is sent on by replacing the return address.
nmi:
    pha
    txa
    pha
    tya
    pha
    inc frames
    lda #1
    sta flag
    lda #0
    sta $2003
    lda #>oam
    sta $4014
    lda frames
    sta $2005
    lda #0
    sta $2005
    lda frames
    and #$7F
    ora #$80
    sta $4002
    lda #$08
    sta $4003
    read_pad pad
    lda pad
    and #NES_RIGHT
    beq :+
    inc sprite
:   lda pad
    and #NES_LEFT
    beq :+
    dec sprite
:   lda sprite
    sta oam+3
    lda kind
    cmp #2
    bne @out
    tsx                     ; the stack: Y, X, A, P, return low, return high
    lda #<work
    sta $0105,x
    lda #>work
    sta $0106,x
@out:
    pla
    tay
    pla
    tax
    pla
irq:
    rti

NES_RIGHT = $80
NES_LEFT  = $40

; The RAM loop, stored here and run at $0300.
ram_image:
.org $0300
ram_main:
    inc passes
    bne :+
    inc passes+1
:   lda frames
    and #3
    sta kind
    lda #0
    sta flag
    lda kind
    beq wait_flag
    cmp #1
    beq wait_status
    cmp #2
    beq wait_self
    ldx #0                  ; kind 3: busy first
@busy:
    lda buffer,x
    adc frames
    sta buffer,x
    inx
    bne @busy
wait_flag:
    lda flag
    beq wait_flag
    jmp work
wait_status:
    bit $2002               ; clears this vertical blank's flag
@poll:
    bit $2002
    bpl @poll
    jmp work
wait_self:
    jmp wait_self
work:
    lda frames
    and #1
    bne stay
    lda #0
    sta bank
@hop:
    lda bank
    mmc1_write $E000        ; the bank at $8000
    jsr $8000
    inc bank
    lda bank
    cmp #3
    bne @hop
    jmp ram_main
stay:
    ldx #64
@mix:
    lda buffer,x
    eor pad
    adc total
    sta buffer+64,x
    dex
    bne @mix
    jmp ram_main
ram_helper:
    clc
    adc total
    sta total
    rts
ram_end:
.reloc
    .assert ram_end - ram_main <= 512, error, "the RAM loop is larger than its copy"

.segment "CHARS"
    .res 16, $FF            ; tile 0 opaque
    .byte $0F, $0F, $0F, $0F, $0F, $0F, $0F, $0F, $F0, $F0, $F0, $F0, $F0, $F0, $F0, $F0
    .byte $AA, $55, $AA, $55, $AA, $55, $AA, $55, $00, $00, $00, $00, $00, $00, $00, $00
    .byte $00, $00, $00, $00, $00, $00, $00, $00, $33, $33, $CC, $CC, $33, $33, $CC, $CC

.segment "VECTORS"
    .word nmi, reset, irq
