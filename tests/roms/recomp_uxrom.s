; UxROM cartridge for the recompiler's equivalence test: eight 16 KiB banks, the last fixed
; at $C000, the others switched in at $8000 by a write of the bank number anywhere in
; $8000-$FFFF. Every frame the fixed bank maps each of banks 0-6 in turn and calls its
; checksum routine at $8000; then it calls $9000 in one bank, which maps another bank over
; itself with a plain store and goes on there, and $9010 in that one, which does the same
; with an indexed store into a table of the bank numbers (the way games avoid bus
; conflicts). The NMI handler counts frames, reads the controller and scrolls.
.include "pad.inc"

.segment "HEADER"
    .byte "NES", $1A, 8, 1, $20, $00, 0, 0, 0, 0, 0, 0, 0, 0   ; mapper 2

ptr      = $00
frame    = $10
nmi_done = $11
pad      = $12
self_id  = $13
self_id2 = $14   ; the bank the indexed switch ended in
sums     = $20   ; 7 bytes, one per bank

.macro bank_body k
    .org $8000
.scope
    lda #<table             ; sum the bank's table through a pointer and indexed
    sta ::ptr
    lda #>table
    sta ::ptr+1
    ldy #0
    lda ::sums+k
@sum:
    clc
    adc (::ptr),y
    eor table+32,y
    adc ::pad
    iny
    cpy #32
    bne @sum
    sta ::sums+k
    rts
table:
    .repeat 64, i
        .byte <(i * (k + 5) + 3)
    .endrep
    .res $9000 - *, $EA
    tax                     ; A = the bank to map here
    stx $8000               ; UxROM: the code goes on in that bank
    lda $BFF0
    sta ::self_id
    rts
    .res $9010 - *, $EA
    tax                     ; A = the bank to map here, written where the ROM holds A
    sta bank_numbers,x
    lda $BFF0
    sta ::self_id2
    rts
    .res $BF00 - *, $EA
bank_numbers:
    .byte 0, 1, 2, 3, 4, 5, 6, 7
    .res $BFF0 - *, $EA
    .byte k
.endscope
.endmacro

.repeat 7, k
.segment .sprintf("BANK%d", k)
    bank_body k
.endrep

.segment "CODE"
    .org $C000
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #$40
    sta $4017
@vbl:
    bit $2002
    bpl @vbl
    lda #$80
    sta $2000
    lda #$0A
    sta $2001
main:
    ldx #0
@banks:
    stx $8000               ; map bank X at $8000
    txa
    pha
    jsr $8000
    pla
    tax
    inx
    cpx #7
    bne @banks
    lda frame
    and #3
    sta $8000
    clc
    adc #2
    jsr $9000               ; from bank frame % 4 to bank frame % 4 + 2
    lda frame
    and #3
    clc
    adc #3
    jsr $9010               ; on to bank frame % 4 + 3
    lda #0
    sta nmi_done
@wait:
    lda nmi_done
    beq @wait
    jmp main

nmi:
    pha
    txa
    pha
    inc frame
    read_pad pad
    lda frame
    sta $2005
    sta $2005
    lda #1
    sta nmi_done
    pla
    tax
    pla
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
