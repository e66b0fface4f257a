; Wait loops of every kind that the interpreter and generated code skip, one kind per
; frame in turn, so that a run through both paths compares how each skips them:
;   0 jmp to itself                    (the NMI handler sends it back to main)
;   1 branch to itself                 (likewise)
;   2 load of a RAM flag, branch back  (the NMI handler sets the flag)
;   3 load of a RAM flag, jmp back     (the NMI handler sends it back to main)
;   4 bit $2002, bpl back              (vertical blank)
;   5 bit $2002, bvs then bvc back     (the end of the sprite-0 hit, then the next hit)
;   6 bit $2002, bmi back              (a read that found the flag set goes round again)
;   7 compare with the status          (cmp $2002 while it reads $DE: not an idle read)
;   8 load of a RAM flag, branch back  (the branch back crosses into the page before it)
;   9 the same loop entered at its branch, with Z set and the flag set already: it
;     leaves after one pass, and the branch is an entry of its own
; Kinds 10-15 are kinds 2-7 again. Sprite 0 sits over an opaque background tile with
; rendering on, so it hits every frame.
.segment "HEADER"
    .byte "NES", $1A, 2, 1, $00, $00, 0, 0, 0, 0, 0, 0, 0, 0

.segment "ZEROPAGE"
frames:  .res 1     ; counted by the NMI handler
flag:    .res 1     ; set by the NMI handler
kind:    .res 1     ; the wait the main loop is in
passes:  .res 2     ; main loop passes

KINDS = 10

.segment "CODE"
    .org $8000              ; where the configuration puts CODE: addresses are counted from here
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
    lda #0                  ; sprite 0 at (100, 50), tile 0, in front
    sta $2003
    lda #50
    sta $2004
    lda #0
    sta $2004
    sta $2004
    lda #100
    sta $2004
    lda #$80                ; NMI on
    sta $2000
    lda #$1E                ; background and sprites, nothing clipped
    sta $2001

main:
    inc passes
    bne :+
    inc passes+1
:   lda frames
    and #15
    cmp #KINDS
    bcc :+
    sbc #8
:   sta kind
    ldx #0
    stx flag
    cpx kind                ; a chain of jumps rather than a table: the generator
    bne :+                  ; follows every wait
    jmp jmp_self
:   inx
    cpx kind
    bne :+
    jmp branch_self
:   inx
    cpx kind
    bne :+
    jmp flag_branch
:   inx
    cpx kind
    bne :+
    jmp flag_jmp
:   inx
    cpx kind
    bne :+
    jmp vblank_poll
:   inx
    cpx kind
    bne :+
    jmp sprite0_poll
:   inx
    cpx kind
    bne :+
    jmp status_set
:   inx
    cpx kind
    bne :+
    jmp status_compare
:   inx
    cpx kind
    bne :+
    jmp flag_cross
:   jmp entered_at_branch

jmp_self:
    jmp jmp_self

branch_self:
    lda #0
@self:
    beq @self

flag_branch:
    lda flag
    beq flag_branch
    jmp main

flag_jmp:
    lda flag
    jmp flag_jmp

vblank_poll:
    bit $2002
    bpl vblank_poll
    jmp main

sprite0_poll:
    bit $2002
    bvs sprite0_poll
@hit:
    bit $2002
    bvc @hit
    jmp main

status_set:
    ldx #200                ; a delay, so that some frames find the flag set
@delay:
    dex
    bne @delay
@poll:
    bit $2002
    bmi @poll
    jmp main

status_compare:
    lda #$DE
@poll:
    cmp $2002
    beq @poll
    jmp main

entered_at_branch:
    lda #1                  ; the flag set already
    sta flag
    lda #0                  ; and Z set
    jmp @branch
@loop:
    lda flag
@branch:
    beq @loop
    jmp main

; At the end of a page, so that the branch back, taken, costs 4 cycles.
    .res $90FC - *, $EA
flag_cross:
    lda flag                ; $90FC
    beq flag_cross          ; $90FE: the next instruction is at $9100
    jmp main

; Counts the frame and sets the flag; a wait that only an interrupt ends (kinds 0, 1, 3)
; is sent back to main by replacing the return address.
nmi:
    pha
    txa
    pha
    inc frames
    lda #1
    sta flag
    lda kind
    cmp #0
    beq @redirect
    cmp #1
    beq @redirect
    cmp #3
    bne @out
@redirect:
    tsx                     ; the stack: X, A, P, return low, return high
    lda #<main
    sta $0104,x
    lda #>main
    sta $0105,x
@out:
    pla
    tax
    pla
irq:
    rti

.segment "CHARS"
    .res 16, $FF            ; tile 0 opaque in both planes

.segment "VECTORS"
    .word nmi, reset, irq
