// Save states: the machine as the bytes of a state file (magic "NESRTSV1", PRG CRC-32,
// length-prefixed sections), in memory or in a file.
#pragma once

#include <cstdint>

#include "ppu.h"

// ---- data ---------------------------------------------------------------------------

// The most bytes a state can take (a cartridge with CHR RAM): buffers of this size hold
// any snapshot.
constexpr uint64_t NES_STATE_SIZE_MAX = 120517;

// The sections of a state in file order; the last only for CHR RAM.
enum nes_state_section_id {
    NES_STATE_CPU, NES_STATE_BUS, NES_STATE_PPU, NES_STATE_APU, NES_STATE_MAPPER, NES_STATE_PADS,
    NES_STATE_PAD_BYTES, NES_STATE_CHR_RAM, NES_STATE_SECTIONS_MAX,
};

// What a snapshot holds: the whole machine, or for run-ahead less: its frames run quiet,
// leaving the audio unit's ring of samples not yet taken as it is, and draw into rows of
// their own (nes_ppu_draw_into), leaving the frame buffer as it is. An image that leaves a
// part out holds nothing meaningful there and is only for putting back.
using nes_state_parts = uint8_t;
enum : nes_state_parts {
    NES_STATE_WHOLE = 0, NES_STATE_BUT_SAMPLES = 1, NES_STATE_BUT_PICTURE = 2,
    NES_STATE_FOR_RUN_AHEAD = NES_STATE_BUT_SAMPLES | NES_STATE_BUT_PICTURE,
};

// Where a section lies in a snapshot image, and where its bytes are in the machine now.
struct nes_state_section {
    uint64_t offset;
    const uint8_t* live;
    uint64_t size;
};

// A piece of a snapshot image that is one run of bytes in the machine too: a section, or
// one of the bus section's two pieces (its work RAM and PRG RAM in the bus record, and its
// windows as offsets, packed).
struct nes_state_piece {
    uint64_t offset;
    uint8_t* live;
    uint64_t size;
    nes_state_section_id section;
};
constexpr int NES_STATE_PIECES_MAX = NES_STATE_SECTIONS_MAX + 1;

// Counts the times the machine's records were replaced from outside their own running:
// power-on, restores and loads, and put-backs of whole snapshots. A put-back that leaves
// out the audio unit's samples does not count: the samples are what their writer left.
extern uint64_t nes_machine_replaced;

// ---- interface ----------------------------------------------------------------------

// Bytes of a state of the loaded cartridge.
uint64_t nes_state_size();

// The sections of the loaded cartridge's image into out (room for
// NES_STATE_SECTIONS_MAX, in the order of nes_state_section_id); returns their count.
// Everything between them (the header and the lengths) is the same in every snapshot of
// the cartridge. The bus section's bytes are packed by the call into a buffer of this
// module, valid until the next call of a function here. Call it between instructions.
int nes_state_sections(nes_state_section* out);

// The pieces of the loaded cartridge's image in image order into out (room for
// NES_STATE_PIECES_MAX); returns their count. Everything between them is the same in
// every snapshot of the cartridge. The packed windows are valid until the next call of a
// function here. Call it between instructions.
int nes_state_pieces(nes_state_piece* out);

// The machine into nes_state_size() bytes at out. Changes nothing in the machine, so a
// run that takes snapshots is the run that does not; call it between instructions (from
// a safe point).
void nes_state_snapshot(uint8_t* out, nes_state_parts parts = NES_STATE_WHOLE);

// Replaces the machine with a state's bytes; on failure writes a message and leaves the
// machine as it was.
bool nes_state_restore(const uint8_t* image, uint64_t size, char* msg, uint64_t msg_size);

// Puts the machine back at a snapshot taken at a safe point, as it stood there: unlike a
// restore, the next poll stays where the snapshot had it (a restore asks for one at once)
// and the run loop's view of the interrupt line is irq_seen, the value nes_irq_seen had
// when the snapshot was taken. quit and safe_point keep their current values: whether the
// run goes on, and a request still pending, are not the snapshot's. The image is checked
// as a file's is, so it may come from anywhere (a file the game left, say); on failure
// the machine is left as it was.
bool nes_state_return(const uint8_t* image, uint64_t size, uint8_t irq_seen, char* msg, uint64_t msg_size);

// The same for an image that a snapshot of this run made, of the cartridge loaded now:
// its records are copied into place as they are, unchecked but for what could lead
// outside memory (checking every pixel would cost more than the copy). Rewinding and
// running ahead come back this way, so the run from there is the run that left there.
// ppu_kept: what the picture unit kept when the snapshot was taken (nes_ppu_keep), when
// nothing else was put back since; else null. Only an image without the picture gives
// it back: the renderer knows nothing of a frame buffer put back.
// parts: as the snapshot was taken.
bool nes_state_put_back(const uint8_t* image, uint64_t size, uint8_t irq_seen, const nes_ppu_kept* ppu_kept,
                        nes_state_parts parts, char* msg, uint64_t msg_size);

// A snapshot written to a file, and a file restored.
bool nes_state_save(const char* path, char* msg, uint64_t msg_size);
bool nes_state_load(const char* path, char* msg, uint64_t msg_size);
