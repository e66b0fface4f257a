; The sprite overflow flag ($2002 bit 5), check by check: when a frame sets it, what
; clears it and what does not. Each check arranges OAM and $2000/$2001 in vertical blank,
; lets a frame be drawn (or waits for a point in one) and stores what $2002 bit 5 said
; ($20 set, $00 clear) in results + its number; `done` is $AA once all have run. NMI is
; off throughout; every wait polls $2002.
;
;   0  nine sprites on one line, rendering on                      set
;   1  $2002 read again: a read does not clear the flag            set
;   2  at the start of the next vertical blank                     set
;   3  after the pre-render line, rendering off since vblank       clear
;   4  nine on a line, all rendering off                           clear
;   5  nine on a line, only the background on ($2001 = $08)        (see the test)
;   6  nine on a line, only sprites on ($2001 = $10)               set
;   7  nine at X = 0, under the left-column clip                   set
;   8  set, then rendering switched off in the same frame          set
;   9  set, rendering off, past the pre-render line                clear
;  10  nine with Y = 239                                           (see the test)
;  11  nine with Y = 240                                           clear
;  12  nine with Y = 255                                           clear
;  13  nine among the last OAM entries (55-63)                     set
;  14  all 64 sprites, at most seven on any line                   clear
;  15  8x16: nine overlap only in their lower halves               set
;  16  the same sprites as 8x8: eight on a line at most            clear
.segment "HEADER"
    .byte "NES", $1A, 2, 1, $00, $00, 0, 0, 0, 0, 0, 0, 0, 0

results = $0300   ; one byte per check
done    = $0320
oam     = $0200

.segment "ZEROPAGE"
count:  .res 1   ; sprites to place
first:  .res 1   ; first OAM entry to place them at
ypos:   .res 1   ; their Y

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #0
    sta $2000
    sta $2001
    sta done
    jsr wait_vblank          ; two vertical blanks for the console to settle
    jsr wait_vblank
    jsr clear_nametable

    ; 0-2: nine sprites on line 101, rendering on, then two reads and a frame later
    lda #9
    ldy #100
    ldx #0
    jsr place_sprites
    lda #$18
    jsr show_one_frame
    jsr store_flag           ; 0
    ldx #1
    jsr store_flag_at        ; 1: read again
    jsr wait_vblank          ; another frame drawn, same sprites
    ldx #2
    jsr store_flag_at        ; 2
    ; 3: rendering off in vertical blank, read after the pre-render line
    lda #0
    sta $2001
    jsr wait_past_pre_render
    ldx #3
    jsr store_flag_at
    ; 4-6: all off, background only, sprites only
    lda #$00
    jsr show_one_frame
    ldx #4
    jsr store_flag_at
    lda #$08
    jsr show_one_frame
    ldx #5
    jsr store_flag_at
    lda #$10
    jsr show_one_frame
    ldx #6
    jsr store_flag_at
    ; 7: at X = 0 with both left columns clipped
    lda #9
    ldy #100
    ldx #0
    jsr place_sprites
    ldx #0
    lda #0
@at_zero:
    sta oam+3,x
    inx
    inx
    inx
    inx
    cpx #9*4
    bne @at_zero
    jsr copy_oam
    lda #$18
    jsr show_one_frame
    ldx #7
    jsr store_flag_at
    ; 8: set, then rendering off at once, before the pre-render line
    lda #$00
    sta $2001
    ldx #8
    jsr store_flag_at
    ; 9: and past the pre-render line
    jsr wait_past_pre_render
    ldx #9
    jsr store_flag_at
    ; 10-12: Y = 239, 240, 255
    lda #9
    ldy #239
    ldx #0
    jsr place_sprites
    lda #$18
    jsr show_one_frame
    ldx #10
    jsr store_flag_at
    lda #9
    ldy #240
    ldx #0
    jsr place_sprites
    lda #$18
    jsr show_one_frame
    ldx #11
    jsr store_flag_at
    lda #9
    ldy #255
    ldx #0
    jsr place_sprites
    lda #$18
    jsr show_one_frame
    ldx #12
    jsr store_flag_at
    ; 13: entries 55-63
    lda #9
    ldy #100
    ldx #55
    jsr place_sprites
    lda #$18
    jsr show_one_frame
    ldx #13
    jsr store_flag_at
    ; 14: 64 sprites in groups of seven, 16 lines apart
    ldx #0                   ; OAM offset
    lda #0
    sta ypos
@group:
    lda #7
    sta count
@in_group:
    lda ypos
    sta oam,x
    inx
    inx
    inx
    inx
    beq @groups_done
    dec count
    bne @in_group
    lda ypos
    clc
    adc #16
    sta ypos
    jmp @group
@groups_done:
    jsr copy_oam
    lda #$18
    jsr show_one_frame
    ldx #14
    jsr store_flag_at
    ; 15-16: eight at Y = 100 and one at Y = 92, 8x16 then 8x8
    lda #8
    ldy #100
    ldx #0
    jsr place_sprites
    lda #92
    sta oam+8*4
    jsr copy_oam
    lda #$20
    sta $2000
    lda #$18
    jsr show_one_frame
    ldx #15
    jsr store_flag_at
    lda #$00
    sta $2000
    lda #$18
    jsr show_one_frame
    ldx #16
    jsr store_flag_at

    lda #0
    sta $2001
    lda #$AA
    sta done
@forever:
    jmp @forever

; Places A sprites at Y = Y from OAM entry X on, X coordinates 8 apart from 16, the others
; off screen, and copies OAM. The sprites use tile 1 (solid).
place_sprites:
    sta count
    sty ypos
    stx first
    jsr hide_sprites
    lda first
    asl a
    asl a
    tax
    ldy #16
@one:
    lda ypos
    sta oam,x
    lda #1
    sta oam+1,x
    lda #0
    sta oam+2,x
    tya
    sta oam+3,x
    clc
    adc #8
    tay
    inx
    inx
    inx
    inx
    dec count
    bne @one
    ; falls through to copy_oam
copy_oam:
    jsr wait_vblank
    lda #0
    sta $2003
    lda #>oam
    sta $4014
    rts

hide_sprites:
    ldx #0
    lda #$F8
@hide:
    sta oam,x
    inx
    bne @hide
    rts

; $2001 = A in vertical blank; returns at the start of the vertical blank after the frame
; drawn with it.
show_one_frame:
    pha
    jsr wait_vblank
    pla
    sta $2001
    lda #0
    sta $2005
    sta $2005
    ; falls through
wait_vblank:
    bit $2002
@wait:
    bit $2002
    bpl @wait
    rts

; From the start of vertical blank to line 0 or so of the next frame: 21 lines of about
; 114 CPU cycles, in a loop of 5 cycles a pass.
wait_past_pre_render:
    ldx #0
    ldy #2
@spin:
    dex
    bne @spin
    dey
    bne @spin
    rts

store_flag:
    ldx #0
store_flag_at:
    lda $2002
    and #$20
    sta results,x
    rts

clear_nametable:
    lda #$20
    sta $2006
    lda #$00
    sta $2006
    ldx #0
    ldy #4
@clear:
    sta $2007
    inx
    bne @clear
    dey
    bne @clear
    rts

nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .res 16                  ; tile 0: empty
    .res 8, $FF              ; tile 1: solid colour 1
    .res 8, $00
