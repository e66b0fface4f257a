; The loops whose passes generated code adds up or runs ahead, and the control transfers
; it takes without the dispatcher, each with values a pseudo-random generator draws (from
; the pad and the frame), so that a run through the interpreter and one through generated
; code compare them over many cases. One kind of test per frame in turn:
;   0 a wait on a RAM flag with an exit inside, a RAM read and a JMP back (the flag is
;     set by the NMI handler), and the same loop entered in its middle
;   1 a wait for the sprite-0 hit that also watches a RAM byte (CPX, BNE out, BIT
;     $2002, BVC back), then one on AND of the status (it may find vertical blank set)
;   2 a wait that writes the control and mask registers on every pass
;   3 count loops of random length: DEX/BNE, INY/BNE, and one whose branch back
;     crosses a page; a count loop and a delay come to at their branch back from outside,
;     with the register where the loop itself never leaves it
;   4 a delay of random length (SBC #7 / CMP #7 / BCS, entered at the compare; delays
;     of random lengths one after the other until the NMI arrives, in one of them), a search
;     through a table that crosses a page with an exit inside, a loop that writes V
;     after its exit (so V must be right at that poll), ROL until the carry comes out
;   5 flags made just before long loops (V and N set by ADC, C by CMP), so that a poll
;     inside the loop stacks them; a return address changed on the stack (to a label,
;     and to an address in the middle of code); a call into the other half and back;
;     indexed accesses and a pointer read that cross pages
; The NMI handler notes the status byte and the return address it finds on the stack,
; counts the frame and sets the flag; every test folds its registers into a checksum.
.segment "HEADER"
    .byte "NES", $1A, 2, 1, $00, $00, 0, 0, 0, 0, 0, 0, 0, 0

.segment "ZEROPAGE"
frames:  .res 1
flag:    .res 1     ; set by the NMI handler
seed:    .res 2     ; the generator
sum:     .res 2     ; the checksum
kind:    .res 1
ptr:     .res 2
pad:     .res 1
notes:   .res 1     ; where the NMI handler writes next in its ring
watch:   .res 1

ring     = $0300    ; 64 notes of the NMI handler: status byte, return low, return high, frame
table    = $0400    ; RAM the loops read

KINDS = 6

.include "pad.inc"

.segment "CODE"
    .org $8000
reset:
    sei
    cld
    ldx #$FF
    txs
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
    sta $0300,x
    sta $0400,x
    inx
    bne @clear
    lda #0                  ; sprite 0 at (100, 50), tile 0, in front of the opaque tiles
    sta $2003
    lda #50
    sta $2004
    lda #0
    sta $2004
    sta $2004
    lda #100
    sta $2004
    lda #$A5
    sta seed
    lda #$80                ; NMI on
    sta $2000
    lda #$1E
    sta $2001

main:
    lda #0
    sta flag
    lda frames
@mod:
    cmp #KINDS
    bcc @kind
    sbc #KINDS
    jmp @mod
@kind:
    sta kind
    tax
    beq @k0
    dex
    beq @k1
    dex
    beq @k2
    dex
    beq @k3
    dex
    beq @k4
    jsr test_transfers
    jmp wait_frame
@k0:
    jsr test_ram_waits
    jmp main
@k1:
    jsr test_status_waits
    jmp wait_frame
@k2:
    jsr test_register_waits
    jmp main
@k3:
    jsr test_counts
    jmp wait_frame
@k4:
    jsr test_fast
wait_frame:
    lda flag
    beq wait_frame
    jmp main

; A = the next pseudo-random byte (a 16-bit Galois generator, stirred with the pad).
random:
    lda seed
    asl a
    rol seed+1
    bcc @no
    eor #$2D
@no:
    sta seed
    eor pad
    rts

; Folds A, X, Y and the status into the checksum.
fold:
    php
    clc
    adc sum
    sta sum
    txa
    adc sum+1
    sta sum+1
    tya
    eor sum
    sta sum
    pla
    eor sum+1
    sta sum+1
    rts

; ---- kind 0 -------------------------------------------------------------------------------
test_ram_waits:
@wait:
    lda flag                ; an exit inside
    bne @done
    lda table+7             ; RAM that nothing writes
    cmp #$55
    jmp @wait
@done:
    jsr fold
    lda #0
    sta flag
    jsr random
    tax
    jmp @middle             ; the same kind of loop entered in its middle, with Z set
@again:
    lda flag
    bne @out
@middle:
    cpx table+9
    lda table+3
    jmp @again
@out:
    jmp fold

; ---- kind 1 -------------------------------------------------------------------------------
test_status_waits:
@end_of_hit:
    bit $2002               ; the last frame's hit over
    bvs @end_of_hit
    ldx flag
@hit:
    cpx flag                ; the NMI handler ends it too
    bne @out
    bit $2002
    bvc @hit
@out:
    jsr fold
@and_hit:
    lda $2002               ; may find vertical blank set, which the read clears
    and #$40
    beq @and_hit
    jmp fold

; ---- kind 2 -------------------------------------------------------------------------------
test_register_waits:
@loop:
    lda #$80                ; NMI stays on
    sta $2000
    lda #$1E
    sta $2001
    lda flag
    beq @loop
    jmp fold

; ---- kind 3 -------------------------------------------------------------------------------
test_counts:
    lda #8
    sta watch
@rounds:
    jsr random
    tax
@down:
    dex
    bne @down
    jsr fold
    jsr random
    tay
    iny
@up:
    iny
    bne @up
    jsr fold
    jsr random
    ora #$80
    tax
    jsr count_across
    jsr fold
    ldx #0                  ; a count loop come to at its branch back with X = 0 and Z clear
    lda #1
    jmp @at_bne
@from_zero:
    dex
@at_bne:
    bne @from_zero
    jsr fold
    jsr random              ; a delay come to at its branch back below its floor, C set
    and #7
    sec
    jmp @at_bcs
@delay:
    sbc #3
    cmp #20
@at_bcs:
    bcs @delay
    jsr fold
    dec watch
    bne @rounds
    rts

; ---- kind 4 -------------------------------------------------------------------------------
test_fast:
    lda #6
    sta watch
@rounds:
    jsr fast_loops
    dec watch
    bne @rounds
@until_nmi:                 ; until the NMI, which so lands inside one of them
    jsr fast_loops
    lda flag
    beq @until_nmi
    rts

; One of each: a delay of random length, a search through a table that crosses a page
; (a zero ends it), a loop that writes V after its exit's poll point, ROL until the carry
; comes out; the status after each folded in.
fast_loops:
    jsr random
    sec
    jsr delay_entry
    php
    pla
    jsr fold
    jsr random
    and #$3F
    tay
    ldx #0
@search:
    lda search_table,x
    beq @found
    inx
    dey
    bne @search
@found:
    php
    pla
    jsr fold
    jsr random
    tax
    lda #$70
@late_v:
    dex
    beq @v_out
    clc
    adc #$11
    bne @late_v
@v_out:
    php
    pla
    jsr fold
    jsr random
    ora #1
    clc
@rol:
    rol a
    bcc @rol
    php
    pla
    jmp fold

; ---- kind 5 -------------------------------------------------------------------------------
test_transfers:
    lda #$7F                ; V and N set, C clear: a poll in the loop below stacks them
    clc
    adc #1
    ldx #0
@long:
    inx
    bne @long
    php
    pla
    jsr fold
    jsr random
    cmp #$40                ; C from the compare, then a long delay
    ldy #0
@long2:
    dey
    bne @long2
    jsr fold
    jsr redirect_to_label   ; comes back at after_label, not here
    nop
    jsr fold
after_label:                ; where the JSR just above returns: an entry of its own
    jsr redirect_into_code  ; runs code_body, which no code reaches otherwise, then returns here
    jsr fold
    jsr far_routine         ; into the other half and back
    jsr fold
    jsr random              ; indexed accesses that cross pages
    tax
    lda table+$F0,x
    sta table+$E0,x
    ldy table+$F8,x
    jsr fold
    jsr random
    sta ptr
    lda #>table
    sta ptr+1
    jsr random
    tay
    lda (ptr),y
    sta (ptr),y
    jmp fold

redirect_to_label:
    pla
    pla
    lda #>(after_label - 1)
    pha
    lda #<(after_label - 1)
    pha
    rts

redirect_into_code:
    lda #>(code_body + 2 - 1)   ; on top of the caller's return address: the RTS lands on
    pha                         ; the INX, in the middle of code that has no entry
    lda #<(code_body + 2 - 1)
    pha
    rts
code_body:
    ldx #3
    inx
    inx
    jmp fold

count_across:               ; at the end of a page, so that the branch back costs 4 cycles
    jmp @go
    .res $90FD - *, $EA
@go:
    dex                     ; $90FD
@back:
    bne @go                 ; $90FE: the next instruction is at $9100
    rts

; A delay of about A cycles (the usual shape: entered at the compare, carry set).
delay_a:
    sbc #7
delay_entry:
    cmp #7
    bcs delay_a
    rts

    .res $92F8 - *, $EA
search_table:               ; crosses into the next page
    .repeat 64, i
        .byte (i * 37 + 11) & $FF | 1
    .endrep
    .byte 0

; Counts the frame, sets the flag, notes what the interrupt stacked, reads the pad.
nmi:
    pha
    txa
    pha
    tya
    pha
    tsx
    ldy notes
    lda $0104,x             ; the stack: Y, X, A, P, return low, return high
    sta ring,y
    lda $0105,x
    sta ring+1,y
    lda $0106,x
    sta ring+2,y
    lda frames
    sta ring+3,y
    tya
    clc
    adc #4
    and #$FC
    sta notes
    inc frames
    lda #1
    sta flag
    read_pad pad
    pla
    tay
    pla
    tax
    pla
irq:
    rti

; ---- the other half -------------------------------------------------------------------------
    .res $C000 - *, $EA
far_routine:
    jsr random
    eor #$5A
    tax
    jsr near_routine_there
    rts
near_routine_there:
    inx
    txa
    rts

.segment "CHARS"
    .res 16, $FF            ; tile 0 opaque in both planes

.segment "VECTORS"
    .word nmi, reset, irq
