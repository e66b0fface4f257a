// Picture unit: the register file $2000-$2007, sprite DMA, nametable and palette memory,
// and the lazy catch-up that walks the frame dot by dot behind the CPU, rendering each
// visible line at its dot 1 and raising vertical blank (with the host's frame callback)
// at line 241 dot 1. The extra lines of "Remove slowdown" sit before the pre-render line.
#include <algorithm>
#include <cstring>

#include "cart.h"
#include "ppu_internal.h"
#include "profile.h"

// ---- data ---------------------------------------------------------------------------

namespace ppu_internal {
nes_ppu_t P;
}
using namespace ppu_internal;

enum { DOTS_PER_LINE = 341, VBLANK_LINE = 241, LAST_VISIBLE_LINE = 239 };
enum { LINES_NTSC = 262, LINES_PAL = 312 };

// The frame callback runs inside the catch-up; a catch-up requested from inside it would
// start the same vertical blank again and never return, so it is ignored instead.
static bool in_frame_callback;

// Where the last catch-up left the unit, and how far the dots after it have no work to
// do: up to idle_end, on the same line, an extra line of slowdown removal or not. While
// the unit still stands there with rendering on or off as it was, a catch-up that ends
// inside that stretch only moves the dot counters, which is what the loop would do. What
// else decides the work of the next dots (line, dot, sprite-0 dot, frame length) moves
// only with the dot count, in the catch-up itself, or when a record is loaded, which
// clears this (nes_ppu_state_valid).
static struct {
    uint64_t dots, idle_end;
    uint8_t rendering;
    bool extra_line;
} left;

// The next dot that can change the status bits (next_status_dot) as it was found with the
// unit at dot count `dots`: what the dot count and the frame's course decide, so it stands
// while the unit does.
static struct {
    uint64_t dots = UINT64_MAX;
    uint64_t next;
} status_due;

// The unit's record is about to be replaced, or was put back: what was kept about where
// the catch-ups left it may not hold.
static void forget_where_left() {
    left = {};
    status_due.dots = UINT64_MAX;
}

// Profiling builds only: how often the catch-up is asked for, how often it has work, and
// how many passes its loop makes. Counting is all they do, so the figures are exact and
// the timing of the run is barely touched.
static uint64_t profile_calls, profile_catch_ups, profile_passes;

// The rows the lines are drawn into (nes_ppu_draw_into).
static uint8_t (*picture)[256] = P.framebuffer;

// A loaded record whose dot count stands further than this from the CPU's is damaged (a
// state holds the unit at most about a line behind); without the bound the next catch-up
// would walk for an unbounded time. A PAL frame with all its extra lines.
constexpr uint64_t LAG_DOTS_LIMIT = 2 * LINES_PAL * DOTS_PER_LINE;

// ---- interface ----------------------------------------------------------------------

void nes_ppu_reset() {
    std::memset(&P, 0, sizeof P);
    P.pal = nes_cart_state.pal == 1 ? 1 : 0;
    P.lines_per_frame = P.pal ? LINES_PAL : LINES_NTSC;
    P.sprite0_dot = -1;
    in_frame_callback = false;
    forget_where_left();
    picture = P.framebuffer;
    render_reset();
}

const uint8_t* nes_ppu_framebuffer() { return &picture[0][0]; }
void nes_ppu_draw_into(uint8_t (*rows)[256]) { picture = rows ? rows : P.framebuffer; }
uint64_t nes_ppu_frame_count() { return P.frame_count; }

void nes_ppu_set_overclock(int on) { P.overclock_lines = on ? P.lines_per_frame : 0; }
void nes_ppu_set_unlimited_sprites(int on) { P.unlimited_sprites = static_cast<uint8_t>(on); }

uint64_t nes_ppu_paused_cycles_of(const nes_ppu_t& p) {
    return p.pal == 1 ? p.paused_dots * 5 / 16 : p.paused_dots / 3;
}

uint64_t nes_ppu_paused_cycles() { return nes_ppu_paused_cycles_of(P); }

nes_ppu_t* nes_ppu_state(uint64_t* size) {
    *size = sizeof P;
    return &P;
}

void nes_ppu_keep(nes_ppu_kept* out) { render_keep(out); }

void nes_ppu_put_back(const nes_ppu_kept* kept) {
    forget_where_left();
    render_put_back(kept);
}

void nes_ppu_profile(uint64_t* calls, uint64_t* catch_ups, uint64_t* passes) {
    *calls = profile_calls;
    *catch_ups = profile_catch_ups;
    *passes = profile_passes;
    profile_calls = profile_catch_ups = profile_passes = 0;
}

// The dot the unit stands at once it has caught up with the CPU at `cycles`: three dots
// per CPU cycle, 3.2 on PAL.
static uint64_t dot_target(uint64_t cycles, bool pal) { return pal ? cycles * 16 / 5 : cycles * 3; }

// The last CPU cycle count whose dot target is at most `dots`.
static uint64_t last_cycle_by(uint64_t dots, bool pal) { return pal ? (5 * dots + 4) / 16 : dots / 3; }

static bool lines_are_sound(const ppu_line* lines) {
    for (int i = 0; i < 240; i++)
        if (lines[i].fine_x > 7) return false;
    return true;
}

// Every value the unit uses as an index, position or loop bound must be one it can reach
// itself: the region matches the cartridge's as applied at power-on; scanline, dot,
// sprite0_dot, snap_index, fine_x (also in every saved line record) and the extra-line
// counts lie within the frame's geometry; write_toggle is 0 or 1; palette entries and
// frame-buffer pixels are colour indices below 64, because the picture is looked up in a
// 64-entry table; dots sits within a frame of the CPU's dot count and paused_dots within
// dots; and the frame count is the one those dots give (each frame has exactly
// lines_per_frame lines that are not extra, and vertical blank counts it part-way
// through), so a frame number can never run away from the machine's time. v, t, OAM,
// the nametables and the other counters are free.
bool nes_ppu_state_valid(const nes_ppu_t& p, uint64_t cycles) {
    // The record is about to be replaced: what was kept about the one here may not hold.
    forget_where_left();
    render_forget();
    const bool pal = nes_cart_state.pal == 1;
    const int32_t lines = pal ? LINES_PAL : LINES_NTSC;
    if (p.pal != (pal ? 1 : 0) || p.lines_per_frame != lines) return false;
    if (p.overclock_lines != 0 && p.overclock_lines != lines) return false;
    if (p.overclock_active != 0 && p.overclock_active != lines) return false;
    if (p.scanline < 0 || p.scanline > lines + p.overclock_active - 1) return false;
    if (p.dot < 0 || p.dot >= DOTS_PER_LINE || p.sprite0_dot < -1 || p.sprite0_dot > 256) return false;
    if (p.snap_index < 0 || p.snap_index > 1) return false;
    if (p.fine_x > 7 || p.write_toggle > 1) return false;
    for (uint8_t colour : p.palette)
        if (colour >= 64) return false;
    const uint8_t* pixel = &p.framebuffer[0][0];
    for (size_t i = 0; i < sizeof p.framebuffer; i++)
        if (pixel[i] >= 64) return false;
    if (!lines_are_sound(p.line_regs)) return false;
    for (const ppu_snapshot& s : p.snapshots)
        if (!lines_are_sound(s.lines)) return false;
    const uint64_t target = dot_target(cycles, pal);
    if (p.paused_dots > p.dots || (p.dots > target ? p.dots - target : target - p.dots) > LAG_DOTS_LIMIT)
        return false;
    const uint64_t whole_frames = (p.dots - p.paused_dots) / (uint64_t(lines) * DOTS_PER_LINE);
    return p.frame_count == whole_frames || p.frame_count == whole_frames + 1;
}

// The line whose dot 1 runs next, as a dot count of its dot 0 and its number: this line's
// while its dot 1 has not run yet (a poll may come at dot 0 or 1), else the next line's.
// The extra lines of slowdown removal are stepped over to the pre-render line: nothing
// happens in them, and the audio unit, which does not hear their time, has no event
// there either, so a poll in them would only cost time.
struct line_ahead {
    uint64_t start;
    int32_t scanline;
};
static line_ahead next_line_with_dot1() {
    line_ahead l = {P.dots - uint64_t(P.dot), P.scanline};
    if (P.dot >= 2) {
        l.start += DOTS_PER_LINE;
        l.scanline++;
    }
    const int32_t pre_render = P.lines_per_frame + P.overclock_active - 1;
    if (l.scanline >= P.lines_per_frame - 1 && l.scanline < pre_render) {
        l.start += uint64_t(pre_render - l.scanline) * DOTS_PER_LINE;
        l.scanline = pre_render;
    }
    return l;
}

// The CPU cycle count whose dot target is the dot after dot 1 of the line that starts at
// dot count `start`.
static uint64_t cycle_past_dot1(uint64_t start) { return P.pal == 1 ? (5 * start + 25) / 16 : (start + 4) / 3; }

uint64_t nes_ppu_next_event() { return cycle_past_dot1(next_line_with_dot1().start); }

// Of the lines the run loop's poll comes at, the polls of all but three change nothing
// (see nes_poll): line 240's, the last before vertical blank (the audio samples the frame
// callback takes are those of the last poll's catch-up), line 241's, whose catch-up runs
// the frame callback, and, while extra lines run, the pre-render line's (the audio
// interrupt's deadline is made again once their time is known).
uint64_t nes_ppu_next_poll() {
    line_ahead l = next_line_with_dot1();
    const int32_t pre_render = P.lines_per_frame + P.overclock_active - 1;
    if (l.scanline > pre_render) l.scanline = 0;  // line 0 of the next frame
    constexpr int32_t last_before_vblank = LAST_VISIBLE_LINE + 1;
    int32_t to;
    if (l.scanline <= last_before_vblank) to = last_before_vblank;
    else if (l.scanline == VBLANK_LINE) to = VBLANK_LINE;
    else if (P.overclock_active > 0) to = pre_render;
    else to = pre_render + 1 + last_before_vblank;  // line 240 of the next frame
    return cycle_past_dot1(l.start + uint64_t(to - l.scanline) * DOTS_PER_LINE);
}

uint64_t nes_ppu_extra_lines_until() {
    const int32_t pre_render = P.lines_per_frame + P.overclock_active - 1;
    if (P.scanline < P.lines_per_frame - 1 || P.scanline >= pre_render) return 0;
    if (P.dots != dot_target(nes_cpu_state.cycles, P.pal == 1)) return 0;  // not caught up
    const uint64_t end = P.dots - uint64_t(P.dot) + uint64_t(pre_render - P.scanline) * DOTS_PER_LINE;
    return last_cycle_by(end, P.pal == 1);
}

static void request_nmi() {
    nes_cpu_state.nmi_pending = 1;
    nes_cpu_state.deadline = 0;
}

static void advance_v() { P.v = static_cast<uint16_t>(P.v + ((P.ctrl & CTRL_INC32) ? 32 : 1)); }

static uint8_t read_data() {
    uint16_t a = P.v & 0x3FFF;
    uint8_t value;
    if (a <= 0x3EFF) {
        value = P.read_buffer;
        P.read_buffer = a <= 0x1FFF ? chr_byte(a) : nametable_byte(a);
    } else {
        // Palette reads are not delayed; the buffer takes the nametable byte "under" it.
        value = P.palette[palette_entry(a)];
        P.read_buffer = nametable_byte(static_cast<uint16_t>(0x2C00 | (a & 0x3FF)));
    }
    advance_v();
    return value;
}

static void write_data(uint8_t value) {
    uint16_t a = P.v & 0x3FFF;
    if (a <= 0x1FFF) {
        if (nes_cart_state.chr_is_ram == 1) {
            chr_byte(a) = value;
            render_writes.pattern++;
        }
    } else if (a <= 0x3EFF) {
        nametable_byte(a) = value;
        render_writes.nametables++;
    } else {
        P.palette[palette_entry(a)] = value & 0x3F;
        render_writes.palette++;
    }
    advance_v();
}

// $2002: the flags over the latch's low bits; the read clears vertical blank and the toggle.
static uint8_t read_status_register() {
    const uint8_t value = static_cast<uint8_t>((P.io_latch & 0x1F) | (P.status & 0xE0));
    P.status &= static_cast<uint8_t>(~STATUS_VBLANK);
    P.write_toggle = 0;
    P.io_latch = value;
    return value;
}

uint8_t nes_ppu_read(uint16_t addr) {
    uint8_t value = P.io_latch;  // write-only registers read back the latch
    switch (addr & 7) {
    case 2: return read_status_register();
    case 4: value = P.oam[P.oam_addr]; break;
    case 7: value = read_data(); break;
    default: break;
    }
    P.io_latch = value;
    return value;
}

void nes_ppu_write(uint16_t addr, uint8_t value) {
    P.io_latch = value;
    switch (addr & 7) {
    case 0: {
        bool nmi_was_enabled = P.ctrl & CTRL_NMI;
        P.ctrl = value;
        P.t = static_cast<uint16_t>((P.t & 0xF3FF) | ((value & 3) << 10));
        // Enabling NMI inside vertical blank delivers the interrupt at once.
        if ((value & CTRL_NMI) && !nmi_was_enabled && (P.status & STATUS_VBLANK)) request_nmi();
        break;
    }
    case 1: P.mask = value; break;
    case 2: break;
    case 3: P.oam_addr = value; break;
    case 4:
        P.oam[P.oam_addr++] = value;
        render_writes.oam++;
        break;
    case 5:
        if (P.write_toggle == 0) {
            P.fine_x = value & 7;
            P.t = static_cast<uint16_t>((P.t & ~0x001F) | (value >> 3));
        } else {
            P.t = static_cast<uint16_t>((P.t & ~0x73E0) | ((value & 7) << 12) | ((value >> 3) << 5));
        }
        P.write_toggle ^= 1;
        break;
    case 6:
        if (P.write_toggle == 0) {
            P.t = static_cast<uint16_t>((P.t & 0x00FF) | ((value & 0x3F) << 8));
        } else {
            P.t = static_cast<uint16_t>((P.t & 0xFF00) | value);
            P.v = P.t;
        }
        P.write_toggle ^= 1;
        break;
    case 7: write_data(value); break;
    }
}

void nes_ppu_oam_dma(const uint8_t* src) {
    for (int i = 0; i < 256; i++) P.oam[(P.oam_addr + i) & 0xFF] = src[i];
    render_writes.oam++;
}

// ---- catch-up -----------------------------------------------------------------------

static void increment_vertical() {
    uint16_t v = P.v;
    if ((v & 0x7000) != 0x7000) {
        v = static_cast<uint16_t>(v + 0x1000);
    } else {
        v &= 0x0FFF;
        int coarse_y = (v >> 5) & 31;
        if (coarse_y == 29) {
            coarse_y = 0;
            v ^= 0x0800;
        } else if (coarse_y == 31) {
            coarse_y = 0;
        } else {
            coarse_y++;
        }
        v = static_cast<uint16_t>((v & ~0x03E0) | (coarse_y << 5));
    }
    P.v = v;
}

static void copy_horizontal() { P.v = static_cast<uint16_t>((P.v & 0xFBE0) | (P.t & 0x041F)); }
static void copy_vertical() { P.v = static_cast<uint16_t>((P.v & 0x841F) | (P.t & 0x7BE0)); }

[[gnu::always_inline]] inline static void start_visible_line(int line) {
    ppu_line& regs = P.line_regs[line];
    regs = ppu_line{P.v, P.fine_x, P.ctrl, P.mask, 0};
    if (line == 0) std::memcpy(P.oam_line0, P.oam, sizeof P.oam_line0);
    uint8_t overflow = 0;
    NES_PROFILE_UNIT(NES_PROFILE_RENDER);
    render_line_ex(line, &regs, picture[line], &overflow);
    if (overflow == 1) P.status |= STATUS_OVERFLOW;
}

static void start_vblank() {
    P.status |= STATUS_VBLANK;
    P.frame_count++;
    P.snap_index ^= 1;
    ppu_snapshot& snap = P.snapshots[P.snap_index];
    std::memcpy(snap.lines, P.line_regs, sizeof snap.lines);
    std::memcpy(snap.oam, P.oam_line0, sizeof snap.oam);
    P.snap_count++;
    if (P.ctrl & CTRL_NMI) request_nmi();
    in_frame_callback = true;
    {
        NES_PROFILE_UNIT(NES_PROFILE_HOST);
        nes_frame_callback();
    }
    in_frame_callback = false;
    if (nes_cpu_state.quit == 1) {
        nes_cpu_state.safe_point = 1;
        nes_cpu_state.deadline = 0;
    }
}

// The dots [from, to) of visible line `line` (from < to <= 341; the unit stands at
// `from`), in one step: their work comes in the order of their dots, and nothing
// between two catch-ups changes what a dot does, so the order is all that counts.
[[gnu::always_inline]] inline static void run_visible_dots(int line, int from, int to) {
    const uint64_t line_start = P.dots - uint64_t(from);
    const bool rendering = (P.mask & MASK_RENDERING) != 0;
    if (from <= 1 && to > 1) {
        P.dots = line_start + 1;  // the renderer sees the dot count of dot 1
        start_visible_line(line);
    }
    const int sprite0 = P.sprite0_dot;
    if (sprite0 >= from && sprite0 < to) P.status |= STATUS_SPRITE0;
    if (rendering && from <= 256 && to > 256) increment_vertical();
    if (rendering && from <= 257 && to > 257) copy_horizontal();
    P.dots = line_start + uint64_t(to);
}

// The first dot with work at or after `to` on a visible line whose dots [from, to) have
// run: dot 1, the sprite-0 dot and, while rendering, dots 256 and 257; else the line's end.
static int next_visible_work(int from, int to) {
    const bool rendering = (P.mask & MASK_RENDERING) != 0;
    const int sprite0 = P.sprite0_dot;
    int stop = from, next;
    for (;;) {
        if (stop < 1) next = 1;
        else if (rendering && stop < 257) next = stop < 256 ? 256 : 257;
        else next = DOTS_PER_LINE;
        if (stop >= 1 && sprite0 > stop && sprite0 < next) next = sprite0;
        if (next >= to) return next;
        stop = next;
    }
}

// The catch-up the run loop's poll asks for once a line: the rest of visible line L from
// a dot after its dot 1, then line L + 1 up to a dot after its dot 1 and before dot 256
// (the poll comes just after dot 1). Returns false, having done nothing, for any other.
static bool run_poll_step(uint64_t target) {
    const int line = P.scanline, from = P.dot;
    const uint64_t next_line = P.dots - uint64_t(from) + DOTS_PER_LINE;  // dot 0 of line + 1
    if (line >= LAST_VISIBLE_LINE || from < 2 || target < next_line + 2 || target > next_line + 256) return false;
    const bool rendering = (P.mask & MASK_RENDERING) != 0;
    if (P.sprite0_dot >= from) P.status |= STATUS_SPRITE0;
    if (rendering && from <= 256) increment_vertical();
    if (rendering && from <= 257) copy_horizontal();
    P.scanline = line + 1;
    P.dots = next_line + 1;  // the renderer sees the dot count of dot 1
    start_visible_line(line + 1);
    const int to = int(target - next_line), sprite0 = P.sprite0_dot;
    if (sprite0 >= 1 && sprite0 < to) P.status |= STATUS_SPRITE0;
    P.dots = target;
    P.dot = to;
    // The walk's stops on the new line: 0, 1, the sprite-0 dot, then 256 or the line's end.
    const int after_1 = rendering ? 256 : DOTS_PER_LINE;
    const int next = sprite0 >= to && sprite0 < after_1 ? sprite0 : after_1;
    const int idle_last = next < DOTS_PER_LINE ? next : DOTS_PER_LINE - 1;
    const uint64_t idle_end = target + uint64_t(idle_last > to ? idle_last - to : 0);
    left = {target, idle_end, uint8_t(P.mask & MASK_RENDERING), false};
    return true;
}

// From line 240 to vertical blank, and from its dot 1 over its lines and the extra lines
// to the pre-render line, no dot has work. Once dot `dot` of `line` has run: the line whose
// dot 1 is the next work when only such dots lie before it, else -1.
static int quiet_until(int line, int dot, int last) {
    if (line == LAST_VISIBLE_LINE + 1) return VBLANK_LINE;
    if ((line == VBLANK_LINE && dot >= 1) || (line > VBLANK_LINE && line < last)) return last;
    return -1;
}

// Brings the PPU up to the CPU's cycle count. A visible line runs its dots in one step
// (run_visible_dots); elsewhere each pass executes the work of the dot the PPU stands on,
// then moves over the following dots of the line that have nothing to do (up to the next
// dot with work, the line end or the target) with plain bookkeeping. What decides the
// work of a dot (the registers, OAM, palette and nametables) changes only through the
// register file, which catches the unit up before every access, so within a catch-up the
// dots behave exactly as if they had been stepped one by one.
//
// The mapper's CHR windows and mirroring, which the renderer reads too, change outside
// the register file; a mapper write that changes them catches the unit up first
// (nes_ppu_sync_lines), so a line is drawn with the banks that stood at its dot 1 however
// long the unit stays behind the CPU.
[[gnu::noinline]] static void walk_to(uint64_t target) {
    int idle_to = 0;         // the last pass's next dot with work, on the line it ends on
    while (P.dots < target) {
        NES_PROFILE_COUNT(profile_passes);
        const int last = P.lines_per_frame + P.overclock_active - 1;  // pre-render line
        const int line = P.scanline, d = P.dot;
        if (line <= LAST_VISIBLE_LINE) {
            // The rest of the line, or the part of it up to the target, in one step.
            const uint64_t rest = uint64_t(DOTS_PER_LINE - d);
            const int to = target - P.dots >= rest ? DOTS_PER_LINE : d + int(target - P.dots);
            run_visible_dots(line, d, to);
            if (to == DOTS_PER_LINE) {
                // Then the whole visible lines the target passes, one step each, or all at
                // once with rendering off: then their registers and pictures are one.
                int next = line + 1;
                const int whole = int(std::min(uint64_t(LAST_VISIBLE_LINE + 1 - next), (target - P.dots) / DOTS_PER_LINE));
                if (whole > 0 && (P.mask & MASK_RENDERING) == 0) {
                    NES_PROFILE_COUNT(profile_passes);
                    const ppu_line regs{P.v, P.fine_x, P.ctrl, P.mask, 0};
                    std::fill_n(P.line_regs + next, whole, regs);
                    {
                        NES_PROFILE_UNIT(NES_PROFILE_RENDER);
                        render_lines_off(next, whole, P.dots + 1, &regs, picture);
                    }
                    P.dots += uint64_t(whole) * DOTS_PER_LINE;
                    next += whole;
                }
                for (; next <= LAST_VISIBLE_LINE && target - P.dots >= DOTS_PER_LINE; next++) {
                    NES_PROFILE_COUNT(profile_passes);
                    run_visible_dots(next, 0, DOTS_PER_LINE);
                }
                P.dot = 0;
                P.scanline = next;
                idle_to = 0;  // a new line: nothing known about it
            } else {
                P.dot = to;
                idle_to = next_visible_work(d, to);
            }
            continue;
        }
        const bool rendering = (P.mask & MASK_RENDERING) != 0;
        int next = DOTS_PER_LINE;  // next dot of this line with work to do
        if (line == VBLANK_LINE) {
            if (d == 1) start_vblank();
            if (d < 1) next = 1;
        } else if (line == last) {
            if (d == 1) {
                P.status &= static_cast<uint8_t>(~(STATUS_VBLANK | STATUS_SPRITE0 | STATUS_OVERFLOW));
                P.sprite0_dot = -1;
            }
            if (rendering && d == 257) copy_horizontal();
            // t changes only through register writes, which come between catch-ups, so the
            // repeated copies of dots 280-304 give the result of the first one; a catch-up
            // that starts inside the range copies again.
            if (rendering && d >= 280 && d <= 304) copy_vertical();
            if (d < 1) next = 1;
            else if (rendering && d < 257) next = 257;
            else if (rendering && d < 280) next = 280;
        }

        // Quiet lines up to the next work: one pass walks the whole way.
        const int work_line = quiet_until(line, d, last);
        if (work_line >= 0) {
            const uint64_t run = std::min(uint64_t(work_line - line) * DOTS_PER_LINE - uint64_t(d), target - P.dots);
            // The extra lines' dots among them, [lines_per_frame - 1, last) in dots of the frame.
            const uint64_t from = uint64_t(line) * DOTS_PER_LINE + uint64_t(d), to = from + run;
            const uint64_t extra_from = uint64_t(P.lines_per_frame - 1) * DOTS_PER_LINE;
            const uint64_t extra_to = uint64_t(last) * DOTS_PER_LINE;
            if (to > extra_from && from < extra_to) P.paused_dots += std::min(to, extra_to) - std::max(from, extra_from);
            P.dots += run;
            P.scanline = int(to / DOTS_PER_LINE);
            P.dot = int(to % DOTS_PER_LINE);
            idle_to = P.scanline == line ? DOTS_PER_LINE : 0;  // a new line: nothing known about it
            continue;
        }

        uint64_t run = uint64_t(next - d);
        if (run > target - P.dots) run = target - P.dots;
        idle_to = next;
        if (line >= P.lines_per_frame - 1 && line < last) P.paused_dots += run;
        P.dots += run;
        P.dot += int(run);
        if (P.dot == DOTS_PER_LINE) {
            P.dot = 0;
            if (line == last) {
                P.scanline = 0;
                P.overclock_active = P.overclock_lines;  // slowdown removal changes per frame
            } else {
                P.scanline = line + 1;
            }
            idle_to = 0;  // a new line: nothing known about it
        }
    }
    // The stretch stops short of the line's end, where the line changes.
    const int idle_last = idle_to < DOTS_PER_LINE ? idle_to : DOTS_PER_LINE - 1;
    const uint64_t idle_end = P.dots + uint64_t(idle_last > P.dot ? idle_last - P.dot : 0);
    const bool extra_line = P.scanline >= P.lines_per_frame - 1 && P.scanline < P.lines_per_frame + P.overclock_active - 1;
    left = {P.dots, idle_end, uint8_t(P.mask & MASK_RENDERING), extra_line};
}

// Kept out of line so that the many calls that find the PPU current (every register
// access and audio catch-up asks) return without its set-up; the once-a-line step of the
// poll comes first, with as little set-up as it needs itself.
[[gnu::noinline]] static void catch_up(uint64_t target) {
    NES_PROFILE_UNIT(NES_PROFILE_PICTURE);
    if (run_poll_step(target)) NES_PROFILE_COUNT(profile_passes);
    else walk_to(target);
}

// Whether the record stands where the last catch-up left it, with nothing changed that
// decides what the next dots do.
static bool left_as_it_was() { return P.dots == left.dots && (P.mask & MASK_RENDERING) == left.rendering; }


// The index of the next dot at which the status bits can change, from where the unit
// stands: a visible line's dot 1 (its sprites decide the overflow flag and the sprite-0
// dot), this line's sprite-0 dot, line 241's dot 1 (vertical blank) and the pre-render
// line's dot 1 (the flags cleared). Catching up to that index leaves them as they are.
static uint64_t next_status_dot() {
    const uint64_t line_start = P.dots - uint64_t(P.dot);
    const int line = P.scanline, d = P.dot;
    const int pre_render = P.lines_per_frame + P.overclock_active - 1;
    if (line <= LAST_VISIBLE_LINE) {
        if (d <= 1) return line_start + 1;
        const int next_line = line < LAST_VISIBLE_LINE ? line + 1 : VBLANK_LINE;
        const uint64_t next = line_start + uint64_t(next_line - line) * DOTS_PER_LINE + 1;
        return P.sprite0_dot >= d ? std::min(next, line_start + uint64_t(P.sprite0_dot)) : next;
    }
    if (line < VBLANK_LINE || (line == VBLANK_LINE && d <= 1))
        return line_start + uint64_t(VBLANK_LINE - line) * DOTS_PER_LINE + 1;
    if (line < pre_render || d <= 1) return line_start + uint64_t(pre_render - line) * DOTS_PER_LINE + 1;
    return line_start + DOTS_PER_LINE + 1;  // line 0 of the next frame
}

// next_status_dot, kept while the unit stands where it was found.
static uint64_t status_dot_ahead() {
    if (status_due.dots != P.dots) status_due = {P.dots, next_status_dot()};
    return status_due.next;
}

static void sync_short_of_vblank(uint64_t target);

uint64_t nes_ppu_steady_until(uint64_t since) {
    // The accesses at `since` left the unit at or behind it, with no status dot between.
    const uint64_t at = dot_target(since, P.pal == 1);
    if (P.dots > at || in_frame_callback) return 0;
    sync_short_of_vblank(at);  // a unit left behind stops at vertical blank: no skip there
    return last_cycle_by(status_dot_ahead(), P.pal == 1);
}

// The unit brought to dot count `target`, beyond where it stands.
[[gnu::always_inline]] inline static void sync_to(uint64_t target) {
    NES_PROFILE_COUNT(profile_catch_ups);
    if (target <= left.idle_end && left_as_it_was()) {
        // Dots without work, on the same line: the bookkeeping of the loop's last pass.
        const uint64_t run = target - P.dots;
        if (left.extra_line) P.paused_dots += run;
        P.dots = target;
        P.dot += int(run);
        left.dots = target;
        return;
    }
    catch_up(target);
}

// The catch-up before a register access, with the stretch without work in line.
[[gnu::always_inline]] inline static void catch_up_to_cpu() {
    NES_PROFILE_COUNT(profile_calls);
    const uint64_t target = dot_target(nes_cpu_state.cycles, P.pal == 1);
    if (P.dots < target && !in_frame_callback) sync_to(target);
}

void nes_ppu_sync() { catch_up_to_cpu(); }

uint8_t nes_ppu_cpu_read(uint16_t addr) {
    if ((addr & 7) != 2) {
        catch_up_to_cpu();
        return nes_ppu_read(addr);
    }
    NES_PROFILE_COUNT(profile_calls);
    const uint64_t target = dot_target(nes_cpu_state.cycles, P.pal == 1);
    if (P.dots < target && !in_frame_callback && target > status_dot_ahead()) sync_to(target);
    return read_status_register();
}

void nes_ppu_cpu_write(uint16_t addr, uint8_t value) {
    if ((addr & 7) == 7) {  // the most frequent, first: what nes_ppu_write does for it
        catch_up_to_cpu();
        P.io_latch = value;
        write_data(value);
        return;
    }
    switch (addr & 7) {
    case 0:  // the same control bits, and the same nametable bits in t: nor can NMI start
        if (value != P.ctrl || ((P.t >> 10) & 3) != (value & 3)) break;
        P.io_latch = value;
        return;
    case 1:
        if (value != P.mask) break;
        P.io_latch = value;
        return;
    case 3:  // no dot reads the OAM address
        P.oam_addr = value;
        P.io_latch = value;
        return;
    default: break;
    }
    catch_up_to_cpu();
    nes_ppu_write(addr, value);
}

// Brought towards dot count `target`, but short of the next dot 1 of line 241 not yet
// run: the frame callback runs where a poll or register access runs it.
static void sync_short_of_vblank(uint64_t target) {
    if (P.dots >= target || in_frame_callback) return;
    const uint64_t line_start = P.dots - uint64_t(P.dot);
    uint64_t vblank;
    if (P.scanline < VBLANK_LINE || (P.scanline == VBLANK_LINE && P.dot <= 1)) {
        vblank = line_start + uint64_t(VBLANK_LINE - P.scanline) * DOTS_PER_LINE + 1;
    } else {
        const int32_t lines_left = P.lines_per_frame + P.overclock_active - P.scanline;
        vblank = line_start + uint64_t(lines_left + VBLANK_LINE) * DOTS_PER_LINE + 1;
    }
    target = std::min(target, vblank);
    if (P.dots < target) sync_to(target);
}

void nes_ppu_sync_lines() { sync_short_of_vblank(dot_target(nes_cpu_state.cycles, P.pal == 1)); }
