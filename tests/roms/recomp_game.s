; A small MMC1 "game" for the static recompiler's tests, laid out like the real cartridge:
; eight 16 KiB banks, banks 0-6 built for $8000 and bank 7 fixed at $C000 (PRG mode 3).
; Every frame its main loop
;   - maps each of banks 0-6 at $8000 in turn (serial writes to $E000 from bank 7) and
;     calls its routines: the stage-select patch site at $8000 (used in bank 4), a bank
;     workout at $8010, the infinite-gas patch site at $89A0 (bank 6), the dialog_wait and
;     map markers at $A402 and $A448 (bank 2);
;   - calls a routine at $B000 that maps another bank over itself halfway through, so the
;     code goes on in the newly mapped bank;
;   - calls the bank-7 hooks: the gameplay marker at $C9AC, the infinite-lives patch site
;     at $CB15 (a DEC abs: 3 bytes, 6 cycles), the invincible patch site at $F9C2;
;   - runs a CPU workout that uses every official instruction in every addressing mode,
;     with operands in work RAM, PRG-RAM, both ROM halves and the I/O range, and folds
;     each result and the flags into a checksum in RAM;
;   - runs code copied into RAM, takes a BRK, a JMP indirect with the page wrap, an RTS
;     jump, and in three frames of four holds an APU frame IRQ masked and then releases it
;     with CLI, PLP or RTI in turn, counting each way in `released`;
;   - then waits for the NMI in a two-instruction loop whose taken branch is where the NMI
;     arrives. The NMI handler notes the return address it finds on the stack, copies the
;     sprites by DMA, draws the checksum, scrolls and reads the controller.
; The contract tests call into it at fixed addresses: main $C100 (the wait loop at $C107),
; the NMI handler $E000 (its first loop at $E026); the assembler checks them.
.segment "HEADER"
    .byte "NES", $1A, 8, 1, $10, $00, 0, 0, 0, 0, 0, 0, 0, 0

; ---- work RAM -----------------------------------------------------------------------------
ptr        = $06   ; 2 bytes: pointer for (zp),Y; (ptr-2,X) with X = 2 uses it too
ptr2       = $08   ; 2 bytes
nmi_return = $0C   ; 2 bytes: the return address the last NMI stacked
frame      = $10
nmi_done   = $11
pad        = $12
sum        = $13   ; 4 bytes: the checksum
self_id    = $17   ; id of the bank a self-switch ended in
irq_count  = $18
brk_count  = $19
gas        = $60   ; 7 bytes: one per bank 0-6
hits       = $1B
ram_result = $1C
jump_count = $1D
rts_count  = $1E
stage      = $31   ; the game's stage number (the stage-select patch writes it)
bank_sum   = $40   ; 7 bytes: one per bank 0-6
stage_seen = $48   ; 7 bytes
dialog     = $50
map        = $51
play       = $52
released   = $53   ; 3 bytes: masked IRQs released by CLI, PLP and RTI
irq_way    = $56   ; the way of the last release: 0 CLI, 1 PLP, 2 RTI
vectors    = $0280 ; a JMP (indirect) table
rmw_area   = $0300
lives      = $0480
ram_code   = $0600
oam        = $0700

.include "mmc1.inc"
.include "pad.inc"

; ---- banks 0-6, each at $8000 ---------------------------------------------------------
; The same routines at the same addresses in every bank, so the fixed bank calls them by
; address whichever bank is mapped.
STAGE_SITE  = $8000
BANK_WORK   = $8010
GAS_SITE    = $89A0
DIALOG_SITE = $A402
MAP_SITE    = $A448
SWITCH_SELF = $B000
BANK_ID     = $BFF0

.macro bank_body k
    .org STAGE_SITE         ; LDA zp: 2 bytes, 3 cycles (the stage-select patch in bank 4)
.scope
    lda ::stage
    sta ::stage_seen+k
    rts
    .res ::BANK_WORK - *, $EA
                            ; sums this bank's table three ways and calls back into bank 7
    lda #<table
    sta ::ptr
    lda #>table
    sta ::ptr+1
    ldy #0
    lda ::bank_sum+k
sum_loop:
    clc
    adc (::ptr),y             ; own ROM through a pointer
    eor table+64,y          ; own ROM, indexed
    iny
    cpy #48
    bne sum_loop
    adc $C000               ; the fixed bank's ROM
    sta ::bank_sum+k
    jsr ::mix               ; into the other half and back
    rts
table:
    .repeat 128, i
        .byte <(i * (k + 3) + k * 11)
    .endrep
    .res ::GAS_SITE - *, $EA  ; SEC: 1 byte, 2 cycles (the infinite-gas return patch in bank 6)
    sec
    lda ::gas+k
    sbc #1
    sta ::gas+k
    rts
    .res ::DIALOG_SITE - *, $EA   ; the dialog_wait marker in bank 2
    inc ::dialog
    rts
    .res ::MAP_SITE - *, $EA      ; the map marker in bank 2
    inc ::map
    rts
    .res ::SWITCH_SELF - *, $EA   ; A = the bank to map here; the code goes on in that bank
    mmc1_write $E000
    lda ::BANK_ID
    sta ::self_id
    rts
    .res ::BANK_ID - *, $EA
    .byte k
.endscope
.endmacro

.repeat 7, k
.segment .sprintf("BANK%d", k)
    bank_body k
.endrep

; ---- bank 7, fixed at $C000 -----------------------------------------------------------------
.segment "CODE"
    .org $C000
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #$80                ; MMC1 reset, then PRG mode 3, vertical mirroring, 8 KiB CHR
    sta $8000
    lda #$0E
    mmc1_write $8000
    lda #$40                ; APU frame IRQ off
    sta $4017
    bit $2002
@vbl1:
    bit $2002
    bpl @vbl1
@vbl2:
    bit $2002
    bpl @vbl2

    lda #0
    tax
@clear:
    sta $00,x
    sta $0200,x
    sta $0300,x
    sta $0400,x
    sta $0500,x
    sta $0600,x
    sta oam,x
    inx
    bne @clear
    lda #$80
    sta lives
    lda #$FF
    sta stage

    lda #$3F                ; palette
    sta $2006
    lda #$00
    sta $2006
    ldx #0
@pal:
    lda palette,x
    sta $2007
    inx
    cpx #32
    bne @pal

    ldx #0                  ; code that runs from RAM
@copy:
    lda ram_routine,x
    sta ram_code,x
    inx
    cpx #ram_routine_end - ram_routine
    bne @copy

    lda jump_table          ; JMP (vectors) and JMP ($02FF), whose high byte is at $0200
    sta vectors
    sta $02FF
    lda jump_table+1
    sta vectors+1
    sta $0200

    lda #$80                ; NMI on
    sta $2000
    lda #$1E                ; background and sprites
    sta $2001

    .res $C100 - *, $EA     ; fixed addresses for the tests: main, wait and nmi
main:
    jsr frame_work
    lda #0
    sta nmi_done
wait:
    lda nmi_done
    beq wait                ; the NMI is taken at this taken branch
    jmp main
    .assert wait = $C107, error, "the tests expect the wait loop at $C107"

; The frame's work, in the order of the header.
frame_work:
    ldx #0
@banks:
    txa
    pha
    mmc1_write $E000
    jsr STAGE_SITE
    jsr BANK_WORK
    jsr GAS_SITE
    jsr DIALOG_SITE
    jsr MAP_SITE
    pla
    tax
    inx
    cpx #7
    bne @banks

    lda frame               ; a self-switch from bank frame % 7 to bank (frame + 3) % 7
    and #7
    cmp #7
    bne @from
    lda #0
@from:
    pha
    mmc1_write $E000
    pla
    clc
    adc #3
    cmp #7
    bcc @to
    sbc #7
@to:
    jsr SWITCH_SELF

    jsr play_site
    jsr lives_site
    jsr hit_site
    jsr cpu_work
    jsr odd_transfers
    lda frame
    and #3
    beq @no_irq
    jsr masked_irq
@no_irq:
    rts

; Folds A and the flags into the checksum.
mix:
    php
    pha
    clc
    adc sum
    sta sum
    pla
    eor sum+1
    rol a
    sta sum+1
    pla
    adc sum+2
    sta sum+2
    lda sum+3
    adc #0
    eor sum
    sta sum+3
    rts

    .res $C9AC - *, $EA
play_site:                  ; the gameplay marker
    inc play
    rts

    .res $CB15 - *, $EA
lives_site:                 ; DEC abs: 3 bytes, 6 cycles (the infinite-lives skip patch)
    dec lives
    rts

; Every official instruction in its addressing modes; each result goes through mix.
cpu_work:
    ; arithmetic over a table in this bank, carry chained through
    ldx #0
    lda frame
@adc:
    adc arith,x
    jsr mix
    sbc arith+32,x
    jsr mix
    inx
    cpx #32
    bne @adc
    ; immediate, zero page, zp,X, abs, abs,X, abs,Y, (zp,X), (zp),Y for the read group
    lda #<rmw_area
    sta ptr
    lda #>rmw_area
    sta ptr+1
    lda #<(arith+16)
    sta ptr2
    lda #>(arith+16)
    sta ptr2+1
    ldx #2
    ldy #5
    lda sum
    ora #$21
    jsr mix
    and sum+1
    jsr mix
    eor sum+2,x
    jsr mix
    adc rmw_area+7
    jsr mix
    sbc rmw_area,x
    jsr mix
    cmp rmw_area,y
    jsr mix
    ora (ptr-2,x)           ; pointer at ptr (X = 2)
    jsr mix
    and (ptr2),y            ; into this bank's ROM
    jsr mix
    cmp #$40
    jsr mix
    cmp sum
    jsr mix
    cmp sum,x
    jsr mix
    cmp arith+3
    jsr mix
    cmp arith,x
    jsr mix
    cmp (ptr-2,x)
    jsr mix
    cmp (ptr),y
    jsr mix
    eor #$5A
    eor (ptr),y
    jsr mix
    eor (ptr-2,x)
    jsr mix
    eor arith+5,y
    jsr mix
    adc #$33
    adc sum+1
    adc (ptr),y
    adc (ptr-2,x)
    adc arith,y
    jsr mix
    sbc #$11
    sbc sum+3
    sbc sum,x
    sbc arith+9
    sbc (ptr),y
    sbc (ptr-2,x)
    jsr mix
    and #$F7
    and sum,x
    and arith+2
    and arith,x
    and arith,y
    and (ptr-2,x)
    jsr mix
    ora sum+2
    ora arith+1
    ora arith,x
    ora arith,y
    ora (ptr),y
    jsr mix
    cpx #3
    jsr mix
    cpx sum
    jsr mix
    cpx arith+4
    jsr mix
    cpy #5
    jsr mix
    cpy sum+1
    jsr mix
    cpy arith+6
    jsr mix
    bit sum
    jsr mix
    bit arith+7
    jsr mix
    ; the rest of the read group's modes, and the branches not taken above
    ldx #2
    ldy #3
    ora sum,x
    eor rmw_area+5
    eor rmw_area,x
    adc sum,x
    lda (ptr-2,x)
    adc arith,y
    lda arith,y
    sbc arith,y
    sty $28
    stx $29
    jsr mix
    lda sum+1
    clv
    bvc @v_clear
    inc sum
@v_clear:
    adc #$40
    bvs @v_set
    inc sum+1
@v_set:
    bmi @minus
    inc sum+2
@minus:
    bcs @carry
    inc sum+3
@carry:
    jsr mix
    ; loads and stores in every mode
    lda sum+3
    ldx sum
    ldy sum+1
    stx rmw_area+8
    sty rmw_area+9
    sta rmw_area+10
    ldx #4
    ldy #6
    sta rmw_area,x
    sta rmw_area,y
    sta (ptr),y
    sta (ptr-2,x)           ; (X = 4: the pointer at ptr2)... into ROM: a mapper write
    stx $20,y
    sty $20,x
    sta $21,x
    lda $20,x
    ldx $20,y
    ldy $21,x
    jsr mix
    lda rmw_area+9
    ldx rmw_area+8
    ldy rmw_area+10
    jsr mix
    ldx #1
    ldy #2
    lda rmw_area,x
    ldx rmw_area,y
    ldy rmw_area,x
    jsr mix
    lda (ptr),y
    jsr mix
    ; page crossings: absolute,X / absolute,Y / (zp),Y reads that leave the page
    ldx #$F0
    ldy #$E0
    lda rmw_area+$20,x
    adc rmw_area+$30,y
    ldy #$F8
    adc (ptr),y
    jsr mix
    ; absolute,X / absolute,Y reads past $07FF: the mirror of the start of work RAM
    ldx #$20
    ldy #$31
    lda $07F0,x
    eor $07E0,y
    jsr mix
    ; shifts, rotates, increments and decrements on A, zp, zp,X, abs, abs,X
    ldx #3
    lda sum+2
    asl a
    rol a
    lsr a
    ror a
    jsr mix
    asl sum
    rol sum+1
    lsr sum+2
    ror sum+3
    asl $20,x
    rol $21,x
    lsr $22,x
    ror $23,x
    inc $24,x
    dec $25,x
    asl rmw_area+1
    rol rmw_area+2
    lsr rmw_area+3
    ror rmw_area+4
    inc rmw_area+5
    dec rmw_area+6
    asl rmw_area,x
    rol rmw_area+1,x
    lsr rmw_area+2,x
    ror rmw_area+3,x
    inc rmw_area+4,x
    dec rmw_area+5,x
    inc sum+1
    dec sum+2
    lda rmw_area+4
    jsr mix
    ; register transfers and flags
    lda sum
    tax
    inx
    inx
    txa
    tay
    dey
    tya
    jsr mix
    tsx
    txa
    ldx #$FD
    txs
    tax
    txs
    sec
    sed
    clv
    lda #$7F
    adc #$01                ; overflow, with D set (binary all the same)
    cld
    clc
    nop
    jsr mix
    php
    pla
    jsr mix
    pha
    plp
    jsr mix
    ; PRG-RAM fixed and indexed, read, written and read-modify-written
    lda sum
    sta $6000
    ldx #7
    sta $6000,x
    inc $6100
    asl $6101
    lda $6000,x
    adc $6100
    adc $6101
    jsr mix
    ; I/O: the controller port through abs,X, the APU through abs,X and a RMW
    ldx #1
    lda $4015
    lda $4016,x
    jsr mix
    lda sum+1
    and #$3F
    ldx #3
@apu:
    sta $4000,x
    dex
    bpl @apu
    inc $4002
    lda #$01
    sta $4015
    ; the PPU status through a pointer
    lda #$02
    sta ptr2
    lda #$20
    sta ptr2+1
    ldy #0
    lda (ptr2),y
    and #$40                ; the sprite-0 bit is all that is repeatable here
    jsr mix
    ; a read-modify-write on ROM: two mapper writes in one cycle count, the second ignored
    inc mapper_poke
    ; sprites for the next frame
    ldx #0
@spr:
    txa
    asl a
    adc frame
    sta oam,x
    lda sum,x
    and #3
    sta oam+1,x
    sta oam+2,x
    txa
    adc sum+1
    sta oam+3,x
    inx
    inx
    inx
    inx
    cpx #64
    bne @spr
    rts

; Transfers that leave straight-line code: JMP indirect, RTS used as a jump, BRK, code in RAM.
odd_transfers:
    jmp (vectors)
jump_target:
    inc jump_count
    lda jump_count
    and #1
    beq @rts_jump
    .byte $6C               ; JMP ($02FF): the high byte comes from $0200, not $0300
    .word $02FF
@rts_jump:
    lda #>(after_rts - 1)
    pha
    lda #<(after_rts - 1)
    pha
    rts
after_rts:
    inc rts_count
    brk
    .byte $00
    lda #$C3
    jsr ram_code
    sta ram_result
    rts

; Copied to ram_code; calls back into the fixed bank.
ram_routine:
    eor sum
    jsr mix
    eor #$FF
    rts
ram_routine_end:

; With the APU frame IRQ enabled and I set, spends long enough for the IRQ to be raised and
; held, then releases it with CLI, PLP and RTI in turn. (The wait takes longer than a
; frame, so the frame count, which the NMI moves on meanwhile, would not choose all three.)
masked_irq:
    sei
    lda #$00
    sta $4017
    ldx #0
    ldy #26
@spin:
    inx
    bne @spin
    dey
    bne @spin
    ldx irq_way
    inx
    cpx #3
    bcc @way
    ldx #0
@way:
    stx irq_way
    inc released,x
    cpx #0
    bne @not_cli
    cli
    nop
    rts
@not_cli:
    cpx #1
    bne @rti
    php
    pla
    and #$FB
    pha
    plp
    nop
    rts
@rti:
    lda #>@after
    pha
    lda #<@after
    pha
    lda #$00
    pha
    rti
@after:
    nop
    rts

irq:
    pha
    txa
    pha
    tsx
    lda $0103,x             ; the status byte pushed with the return address
    and #$10
    bne @brk
    lda $4015               ; acknowledge, and no more frame IRQs
    lda #$40
    sta $4017
    inc irq_count
    jmp @out
@brk:
    inc brk_count
@out:
    pla
    tax
    pla
    rti

    .res $E000 - *, $EA
nmi:
    pha
    txa
    pha
    tya
    pha
    tsx
    lda $0105,x             ; the return address, under Y, X, A and the status byte
    sta nmi_return
    lda $0106,x
    sta nmi_return+1
    inc frame
    lda #>oam
    sta $4014
    lda $2002
    lda #$20
    sta $2006
    lda #$84
    sta $2006
    ldx #0
nmi_draw:
    lda sum,x
    sta $2007
    inx
    cpx #8
    bne nmi_draw
    .assert nmi_draw = $E026, error, "the tests expect the first loop of the NMI handler at $E026"
    lda frame
    sta $2005
    lda #0
    sta $2005
    lda #$80
    sta $2000
    read_pad pad
    lda #1
    sta nmi_done
    pla
    tay
    pla
    tax
    pla
    rti

palette:
    .byte $0F, $01, $11, $21, $0F, $06, $16, $26, $0F, $09, $19, $29, $0F, $0C, $1C, $2C
    .byte $0F, $02, $12, $22, $0F, $05, $15, $25, $0F, $08, $18, $28, $0F, $0B, $1B, $2B
arith:
    .repeat 64, i
        .byte <(i * 37 + 11)
    .endrep
mapper_poke:
    .byte $80               ; reset bit: the write pair resets the shift register once
jump_table:                 ; handlers reached only through JMP (indirect) and RTS
    .word jump_target, after_rts

    .res $F9C2 - *, $EA
hit_site:                   ; LDA zp: 2 bytes, 3 cycles (the invincible return patch)
    lda hits
    clc
    adc #1
    sta hits
    rts

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .repeat 512, t
        .repeat 8, r
            .byte <(t * 7 + r * 13)
        .endrep
        .repeat 8, r
            .byte <(t ^ (r * 37))
        .endrep
    .endrep
