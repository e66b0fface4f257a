// Picture unit: registers $2000-$2007, lazy dot-by-dot timing, events, line renderer
// and the in-between frames of frame interpolation.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

// The registers as they stood at dot 1 of a visible line.
struct ppu_line {
    uint16_t v;
    uint8_t fine_x;
    uint8_t ctrl;
    uint8_t mask;
    uint8_t reserved;
};
static_assert(sizeof(ppu_line) == 6);

// One completed frame as interpolation needs it: the line registers, then OAM at line 0.
struct ppu_snapshot {
    ppu_line lines[240];
    uint8_t oam[256];
};
static_assert(sizeof(ppu_snapshot) == 1696);

// The whole picture-unit record; saved to and loaded from state files byte for byte.
struct nes_ppu_t {
    uint8_t ctrl, mask, status, oam_addr, read_buffer, fine_x, io_latch, write_toggle;
    uint16_t v, t;
    uint8_t oam[256];
    uint8_t palette[32];
    uint8_t vram[2048];          // nametable page 0, then page 1
    int32_t scanline;
    int32_t dot;
    int32_t lines_per_frame;     // 262 NTSC, 312 PAL
    int32_t sprite0_dot;         // dot of this line's sprite-0 hit, -1 for none
    uint8_t reserved0[4];
    uint64_t dots;
    uint64_t frame_count;
    uint8_t pal;
    uint8_t framebuffer[240][256];
    uint8_t reserved1;
    ppu_line line_regs[240];     // line_regs + oam_line0 have the layout of a snapshot
    uint8_t oam_line0[256];
    ppu_snapshot snapshots[2];
    uint8_t reserved2[2];
    int32_t snap_index;
    uint64_t snap_count;
    int32_t overclock_lines;     // extra lines requested (0 or lines_per_frame)
    int32_t overclock_active;    // extra lines of the frame now running
    uint8_t unlimited_sprites;
    uint8_t reserved3[7];
    uint64_t paused_dots;        // dots spent in extra lines since reset
};
static_assert(sizeof(nes_ppu_t) == 68952);
static_assert(offsetof(nes_ppu_t, oam) == 12 && offsetof(nes_ppu_t, vram) == 300);
static_assert(offsetof(nes_ppu_t, scanline) == 2348 && offsetof(nes_ppu_t, dots) == 2368);
static_assert(offsetof(nes_ppu_t, pal) == 2384 && offsetof(nes_ppu_t, framebuffer) == 2385);
static_assert(offsetof(nes_ppu_t, line_regs) == 63826 && offsetof(nes_ppu_t, oam_line0) == 65266);
static_assert(offsetof(nes_ppu_t, snapshots) == 65522 && offsetof(nes_ppu_t, snap_index) == 68916);
static_assert(offsetof(nes_ppu_t, snap_count) == 68920 && offsetof(nes_ppu_t, overclock_lines) == 68928);
static_assert(offsetof(nes_ppu_t, unlimited_sprites) == 68936 && offsetof(nes_ppu_t, paused_dots) == 68944);

// ---- interface ----------------------------------------------------------------------

void nes_ppu_reset();
void nes_ppu_sync();                       // catch up to the CPU's cycles
uint64_t nes_ppu_next_event();             // CPU cycle by which the next dot 1 to run has run
// The same for the next of the lines whose poll can change anything (line 240, line 241
// and, while extra lines run, the pre-render line): the run loop's deadline when no other
// unit needs a poll at every line (see nes_poll).
uint64_t nes_ppu_next_poll();
// The catch-up a mapper write that changes the CHR windows or the mirroring asks for
// first, so that the lines whose dot 1 the CPU has passed are drawn with the banks that
// stood at that dot. It stops short of vertical blank, whose frame callback runs where
// the next poll or register access runs it, as without the write.
void nes_ppu_sync_lines();
uint8_t nes_ppu_read(uint16_t addr);       // low 3 bits select the register
void nes_ppu_write(uint16_t addr, uint8_t value);
// The CPU's accesses to $2000-$3FFF (nes_io_read, nes_io_write): what catching up first
// and then nes_ppu_read or nes_ppu_write do, with the catch-up left for later where it
// cannot change the result: a $2002 read before the next dot that can change the status
// bits (no dot between reads its latch, toggle or the flag it clears), and a write that
// changes nothing a dot reads ($2003; $2000 and $2001 with the value they hold).
uint8_t nes_ppu_cpu_read(uint16_t addr);
void nes_ppu_cpu_write(uint16_t addr, uint8_t value);
void nes_ppu_oam_dma(const uint8_t* src);  // 256 bytes
const uint8_t* nes_ppu_framebuffer();      // 240 rows of 256 colour indices
// Where the lines are drawn: rows of the caller's (240 x 256) while frames are played
// ahead and taken back (run_ahead.h), so that the frame buffer keeps the game's own
// picture; null, the frame buffer. nes_ppu_framebuffer returns the rows drawn into.
void nes_ppu_draw_into(uint8_t (*rows)[256]);
// Marks of the frame-buffer rows drawn from another source than the one the row held
// (the rewind history compares only those). While marking is on, a row without a mark
// holds the pixels it held when the marks were last taken, unless a record was loaded or
// put back since (which marks every row), or the frame buffer written from outside.
void nes_ppu_mark_rows(bool on);
// The marks made since the last call, bit y % 64 of rows[y / 64] for row y; clears them.
void nes_ppu_take_row_marks(uint64_t rows[4]);
// What a frame-buffer row shows, while marking is on: but where `covered` has a bit
// (bit x % 64 of covered[x / 64] for pixel x: sprites), a window of 256 pixels, from
// `start` on, of a row of 512 background pixels (wrapping), its left 8 pixels the
// backdrop where `left_blank`. `background` names those pixels: rows with the same
// nonzero value show windows of the same 512 pixels. 0 for a row without background or
// not known.
struct nes_ppu_row_source {
    uint64_t background;
    uint64_t covered[4];
    uint16_t start;
    uint8_t left_blank;
};
// Counts the writes to CHR RAM through the registers, and the machines put back with
// other pattern memory (nes_ppu_put_back): while it stands, the pattern memory is what
// the unit itself left there (a record loaded from outside aside).
uint64_t nes_ppu_pattern_writes();
// Fills the rows with bit y % 64 of only[y / 64] (all of them for null).
void nes_ppu_row_sources(nes_ppu_row_source rows[240], const uint64_t* only = nullptr);
uint64_t nes_ppu_frame_count();
void nes_ppu_set_overclock(int on);
void nes_ppu_set_unlimited_sprites(int on);
uint64_t nes_ppu_paused_cycles();          // CPU cycles spent in extra lines since reset
// While the unit, caught up with the CPU, stands in the extra lines: the last CPU cycle
// whose dots all lie in them from here on (0 elsewhere). Up to then every CPU cycle is
// paused time, which the audio unit does not hear.
uint64_t nes_ppu_extra_lines_until();

// After accesses at CPU cycle `since` (and none since): the CPU cycle count up to which
// the accesses that leave the unit as they find it (status and OAM reads, writes that
// change nothing: nes_ppu_cpu_write) find what those at `since` found, as no dot before
// then can change the status bits (0 when it is not known). Lets the interpreter and
// generated code skip the passes of a loop that polls $2002 or writes a register again.
uint64_t nes_ppu_steady_until(uint64_t since);
nes_ppu_t* nes_ppu_state(uint64_t* size);

// What the unit keeps of the lines it drew beyond its record, taken with a snapshot of
// this run and given back when the machine is put back there (state.h, nes_state_put_back):
// run-ahead does, so that the unit goes on from the snapshot's line as if the frames run
// ahead had never been drawn, comparing again only the kinds of memory they wrote.
// Without it (null) the unit compares again all it kept, as after a load.
struct nes_ppu_kept {
    uint64_t words[8];
};
void nes_ppu_keep(nes_ppu_kept* out);
void nes_ppu_put_back(const nes_ppu_kept* kept);

// Whether a record loaded from a save state is one this unit can produce on the loaded
// cartridge's region with the CPU at `cycles`; and the paused CPU cycles it stands for.
bool nes_ppu_state_valid(const nes_ppu_t& p, uint64_t cycles);
uint64_t nes_ppu_paused_cycles_of(const nes_ppu_t& p);

// Profiling builds (see profile.h): catch-ups asked for, catch-ups with work and loop
// passes since the last call, which clears them. Always 0 in other builds.
void nes_ppu_profile(uint64_t* calls, uint64_t* catch_ups, uint64_t* passes);

// Renderer: one visible line into a frame-buffer row; bg_fetch fills 264 background values.
void render_line_ex(int32_t line, const ppu_line* regs, uint8_t* out, uint8_t* overflow);
void bg_fetch(const ppu_line* regs, uint8_t* out);
// The same line as render_line_ex, computed pixel by pixel as the rule states it: the
// reference that the tests hold render_line_ex to. Keeps nothing between calls.
void render_line_plain(int32_t line, const ppu_line* regs, uint8_t* out, uint8_t* overflow);

// 512 x 480 in-between frame at position t between the previous (0) and current (1) frame.
bool nes_ppu_render_interpolated(uint8_t* out, float t);

// Defined by whoever drives the machine (the host, a test, a tool): called once per frame
// at the start of vertical blank, from inside the catch-up.
void nes_frame_callback();
