; MMC1 cartridge laid out like the game, with code at every marker and patch address of
; the game tables, to exercise the hooks with the right bank and with another bank mapped.
;
; Every bank 0-6 (built for $8000) holds the same routines, writing per-bank results:
;   $8000  lda $31 / sta $50+k / rts       stage-select write patch (bank 4); LDA zp: 2 bytes, 3 cycles
;   $89A0  inx / inc $58+k / rts           infinite-gas return patch (bank 6); INX: 1 byte, 2 cycles
;   $A402  inc $60+k / rts                 marker dialog_wait (bank 2)
;   $A448  inc $68+k / rts                 marker map (bank 2)
; and, at the offsets of the bank-7 hooks (seen at $C9AC/$CB15/$F9C2 when mapped at $C000):
;   +$09AC inc $70+k / rts                 marker gameplay (bank 7)
;   +$0B15 dec $0480+k / rts               infinite-lives skip patch (bank 7); DEC abs: 3 bytes, 6 cycles
;   +$39C2 lda $31 / inc $0490+k / rts     invincible return patch (bank 7); LDA zp: 2 bytes, 3 cycles
; Bank 7 is fixed at $C000 (PRG mode 3) and runs phase A:
;   for each bank in the list at $0300 ($FF ends it): map it at $8000 (serial writes to
;   $E000), set $31 = $FF, call $8000, $89A0, $A402, $A448;
;   then, when $0310 is non-zero, call $C9AC, $CB15, $F9C2 with bank 7 at $C000.
; Phase B switches to PRG mode 2 (bank 0 fixed at $8000) and runs from bank 0: for each
; bank in the list at $0320 it maps that bank at $C000 and calls $C9AC, $CB15, $F9C2.
; Then it loops at $BF00 (bank 0) for ever.
.segment "HEADER"
    .byte "NES", $1A, 8, 1, $10, $00, 0, 0, 0, 0, 0, 0, 0, 0

.include "mmc1.inc"

.macro hook_routines k, base, with_low
.if with_low
    .org base
    lda $31
    sta $50+k
    rts
    .res base + $09A0 - *, $EA
    inx
    inc $58+k
    rts
.endif
    .res base + $09AC - *, $EA
    inc $70+k
    rts
    .res base + $0B15 - *, $EA
    dec $0480+k
    rts
.if with_low
    .res base + $2402 - *, $EA
    inc $60+k
    rts
    .res base + $2448 - *, $EA
    inc $68+k
    rts
.endif
    .res base + $39C2 - *, $EA
    lda $31
    inc $0490+k
    rts
.endmacro

.segment "BANK0"
    hook_routines 0, $8000, 1
    .res $BA00 - *, $EA
phase_b:
    ldy #0
@next:
    lda $0320,y
    bmi @end
    mmc1_write $E000
    jsr $C9AC
    jsr $CB15
    jsr $F9C2
    iny
    bne @next
@end:
    jmp done
    .res $BF00 - *, $EA
done:
    jmp done

.segment "BANK1"
    hook_routines 1, $8000, 1
.segment "BANK2"
    hook_routines 2, $8000, 1
.segment "BANK3"
    hook_routines 3, $8000, 1
.segment "BANK4"
    hook_routines 4, $8000, 1
.segment "BANK5"
    hook_routines 5, $8000, 1
.segment "BANK6"
    hook_routines 6, $8000, 1

.segment "CODE"
    .org $C000
reset:
    sei
    cld
    ldx #$FF
    txs
    ldy #0
@next:
    lda $0300,y
    bmi @fixed
    mmc1_write $E000
    lda #$FF
    sta $31
    jsr $8000
    jsr $89A0
    jsr $A402
    jsr $A448
    iny
    bne @next
@fixed:
    lda $0310
    beq @phase_b
    jsr $C9AC
    jsr $CB15
    jsr $F9C2
@phase_b:
    lda #7          ; keep bank 7 at $C000 across the mode change
    mmc1_write $E000
    lda #$08        ; PRG mode 2: bank 0 fixed at $8000, switchable $C000
    mmc1_write $8000
    jmp phase_b
nmi:
irq:
    rti
    hook_routines 7, $C000, 0

.segment "VECTORS"
    .word nmi, reset, irq
