; An interrupt held masked across the start of vertical blank, every other frame: on even
; frames the main loop starts a one-byte DMC sample with its interrupt on while the I flag
; is set, so the line rises soon and stays raised, masked, up to the next NMI. After that
; NMI the loop clears the flag and counts in X; the IRQ handler, taken at once, records
; how far the count had come and silences the channel. So the frame's end sees the line
; raised on every other frame and low on the others, and where the interrupt comes after
; CLI shows in work RAM. The picture is the backdrop, in a colour that follows the frame
; count.
.segment "HEADER"
    .byte "NES", $1A, 2, 1, $00, $00, 0, 0, 0, 0, 0, 0, 0, 0

.segment "ZEROPAGE"
frames:   .res 1
flag:     .res 1
irqs:     .res 1    ; interrupts taken
count_at: .res 1    ; X when the last one came
log:      .res 16   ; count_at of the last sixteen, by frame

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #$40                ; no frame interrupt
    sta $4017
    bit $2002
@vbl:
    bit $2002
    bpl @vbl
    lda #$8F                ; DMC: interrupt on, no loop, the fastest rate
    sta $4010
    lda #0                  ; one byte at $C000
    sta $4012
    sta $4013
    lda #$80                ; NMI on
    sta $2000

main:
    sei
    lda frames
    and #1
    bne @wait
    lda #$10                ; even frames: the sample, and soon its interrupt
    sta $4015
@wait:
    lda flag
    beq @wait
    lda #0
    sta flag
    ldx #0
    cli                     ; a raised interrupt is taken right here
@count:
    inx
    cpx #100
    bne @count
    jmp main

; Counts the frame, sets the flag and shows the frame count as the backdrop colour.
nmi:
    pha
    inc frames
    lda #1
    sta flag
    lda #$3F
    sta $2006
    lda #$00
    sta $2006
    lda frames
    and #$3F
    sta $2007
    pla
    rti

irq:
    pha
    inc irqs
    stx count_at
    lda frames
    and #15
    tay
    txa
    sta log,y
    lda #0                  ; acknowledges the interrupt (and stops the channel)
    sta $4015
    pla
    rti

.segment "VECTORS"
    .word nmi, reset, irq
