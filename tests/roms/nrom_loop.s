; The smallest runnable cartridge: NROM, reset vector to an endless loop that counts.
.segment "HEADER"
    .byte "NES", $1A, 2, 1, $00, $00, 0, 0, 0, 0, 0, 0, 0, 0

.segment "CODE"
reset:
    sei
    ldx #$FF
    txs
loop:
    inc $10
    jmp loop
nmi:
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq
