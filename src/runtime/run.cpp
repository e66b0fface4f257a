// Power-on, the run loop, interrupts and safe points.
//
// nes_run alternates between the generated bank functions, which run for as long as they
// know the code at pc, and the interpreter, which runs one block of anything else. Both
// call nes_poll at block ends once `cycles` has reached `deadline`; nes_poll catches the
// PPU and APU up and delivers NMI and IRQ. Work that must not happen in the middle of an
// instruction (loading and saving states) waits in a safe point that nes_run takes
// between blocks.
#include "run.h"

#include <algorithm>
#include <cstdio>

#include "apu.h"
#include "cart.h"
#include "generated/recomp.h"
#include "interp.h"
#include "ppu.h"
#include "profile.h"
#include "state.h"
#include "trace.h"

// ---- data ---------------------------------------------------------------------------

static nes_options_t opts;
static void (*safe_fn)(void*);
static void* safe_user;
static uint64_t illegal_reports;  // for the life of the process
static bool tracing;              // block entries go into the trace set

#ifdef VC_PROFILE
volatile uint8_t nes_profile_unit = NES_PROFILE_CPU;
#endif

// Pages of the address space that hold a marker or patch address; the hooks are looked
// up only on those pages.
static uint8_t hook_page[256];

// ---- interrupts ---------------------------------------------------------------------

static void enter_interrupt(nes_cpu_t* cpu, uint16_t resume, uint16_t vector_addr) {
    nes_push(cpu, static_cast<uint8_t>(resume >> 8));
    nes_push(cpu, static_cast<uint8_t>(resume));
    nes_push(cpu, nes_get_p(cpu) | 0x20);  // B clear, bit 5 set
    cpu->flag_i = 1;
    cpu->pc = nes_vector(vector_addr);
    cpu->cycles += 7;
}

uint8_t nes_irq_seen;

// Whether a marker or patch of the game tables sits at pc for the bank mapped there.
static bool hooked(uint16_t pc) {
    if (!hook_page[pc >> 8]) return false;
    const int32_t bank = nes_bus_state.prg_bank[(pc >> 14) & 1];
    for (int32_t i = 0; i < nes_marker_count; i++)
        if (nes_marker_defs[i].address == pc && nes_marker_defs[i].bank == bank) return true;
    for (int32_t i = 0; i < nes_patch_count; i++)
        if (nes_patch_defs[i].address == pc && nes_patch_defs[i].bank == bank) return true;
    return false;
}

// An interrupt storm: the IRQ line stays raised and its handler is a lone RTI, so every
// pass enters the handler (7 cycles), returns (6 cycles) and polls again at once (the RTI
// cleared the I flag while the line was seen raised), taking the interrupt again. Every
// pass pushes the same bytes and leaves the same registers and flags, and a poll before
// the deadline finds nothing due but the interrupt; so, as for an idle loop (run.h), the
// passes before the one whose poll reaches the deadline are added at once here, where
// both the interpreter and generated code poll. The interpreter's counters count the RTIs
// of the passes added when it would have run them.
static void skip_irq_storm(nes_cpu_t* cpu) {
    constexpr uint64_t pass = 7 + 6;
    const uint16_t handler = nes_vector(0xFFFE);
    if (handler < 0x8000 || hooked(handler) || nes_read(handler) != 0x40) return;
    const uint64_t skip = nes_idle_cycles(cpu->cycles, cpu->deadline, pass);
    if (skip <= pass) return;
    const uint64_t passes = skip / pass - 1;  // the last one is taken by this poll
    cpu->cycles += passes * pass;
    const int h = (handler >> 14) & 1;
    const int32_t bank = nes_bus_state.prg_bank[h];
    const bool generated = !opts.interpret && bank >= 0 && bank < nes_recomp_bank_count &&
                           nes_recomp_table[bank * 2 + h] != nullptr;
    if (!generated) {
        nes_stats_state.interpreted_instructions += passes;
        nes_stats_state.interpreted_blocks += passes;
    }
}

// What a poll does depends only on the machine, never on when the poll before it came:
// the units' catch-ups give the same results however they are sliced, the deadline is the
// next line's work or the rise of the interrupt line (so an IRQ is taken at the first poll
// point after it rises however many polls came before), and an interrupt due here is
// taken before a safe point is honoured. So an extra poll, such as the one a safe point
// or a restored state asks for, changes nothing the game can see. (One exception: a DMC
// sample that plays from a bank switched between two polls reads the bank as it is at
// the catch-up, so there an extra catch-up can change the bytes it plays.)
//
// The same argument lets most of the once-a-line polls go. Polling at every line (the
// picture unit's next dot 1, nes_ppu_next_event), a line's poll does something only
//   - at line 241, whose catch-up runs the frame callback;
//   - at line 240, the last before it: the samples the callback takes are the audio
//     unit's up to the last poll's catch-up (nes_apu_poll leaves it owed till then);
//   - while a DMC sample plays, whose fetches read the banks as the catch-up finds them;
//   - on the pre-render line while extra lines run, after which the audio interrupt's
//     deadline, which moves with their time, is made again (nes_apu_next_irq);
// and any poll that finds an interrupt, a safe point or a changed interrupt line was
// asked for by a deadline of its own (0, or the line's rise), which is kept. Every other
// line's poll catches the units up, which the next poll does as well, and sets the same
// deadline again. The picture unit's other work at dot 1 (a line drawn) reads only what
// register accesses and mapper writes catch it up before changing. So the deadline is the
// next of those lines (nes_ppu_next_poll), the poll points are the ones polling at every
// line would find a poll at the same deadline, and the run is the same to the last byte.
// A pending safe point still gets the next line's deadline: the state it saves holds it.
static bool poll_every_line;

void nes_set_poll_every_line(bool on) { poll_every_line = on; }

static uint64_t line_deadline(const nes_cpu_t* cpu) {
    if (poll_every_line || cpu->safe_point == 1 || nes_apu_dmc_playing()) return nes_ppu_next_event();
    return nes_ppu_next_poll();
}

int nes_poll(nes_cpu_t* cpu, uint16_t resume) {
    nes_ppu_sync();
    nes_apu_poll();
    cpu->deadline = std::min(line_deadline(cpu), nes_apu_next_irq());
    // The line is level-triggered: while it stays raised, the next CLI, PLP or RTI that
    // clears the flag asks for a poll (nes_i_flag_written), also after an NMI taken here.
    nes_irq_seen = nes_apu_irq();
    int taken = 0;
    if (cpu->nmi_pending == 1) {
        cpu->nmi_pending = 0;
        enter_interrupt(cpu, resume, 0xFFFA);
        taken = 1;
    } else if (nes_irq_seen && !cpu->flag_i) {
        if (cpu->safe_point != 1) skip_irq_storm(cpu);
        enter_interrupt(cpu, resume, 0xFFFE);
        taken = 1;
    }
    if (cpu->safe_point == 1) {
        if (!taken) cpu->pc = resume;
        return 1;
    }
    return taken;
}

int nes_illegal_opcode(nes_cpu_t* cpu) {
    if (illegal_reports++ < 16) {
        std::fprintf(stderr, "zozar: illegal opcode $%02X at $%04X (bank %d), treated as NOP\n",
                     nes_read(cpu->pc), cpu->pc, nes_bus_state.prg_bank[(cpu->pc >> 14) & 1]);
    }
    cpu->cycles += 2;
    cpu->pc++;
    if (cpu->cycles >= cpu->deadline) nes_poll(cpu, cpu->pc);
    return 1;
}

// ---- idle loops -------------------------------------------------------------------------

uint64_t nes_idle_status_cycles(uint64_t now, uint64_t due, uint64_t cost, uint8_t flag_n) {
    // The read just made cleared the vertical-blank flag; with N clear it had found it
    // clear, so the next reads find what it found, as long as the picture unit has no
    // work between them.
    const uint64_t skip = nes_idle_cycles(now, due, cost);
    constexpr uint64_t read_at = 4;
    if (skip == 0 || flag_n != 0) return 0;
    const uint64_t steady = nes_ppu_steady_until(now - cost + read_at);
    if (steady < now + read_at) return 0;
    const uint64_t steady_passes = (steady - now - read_at) / cost + 1;
    return std::min(skip, steady_passes * cost);
}

// ---- game hooks -------------------------------------------------------------------------

static void build_hook_pages() {
    for (int32_t i = 0; i < nes_marker_count; i++) hook_page[nes_marker_defs[i].address >> 8] = 1;
    for (int32_t i = 0; i < nes_patch_count; i++) hook_page[nes_patch_defs[i].address >> 8] = 1;
}

// Markers and patches of the game tables at pc (on a page that hook_page marks): -1 when
// the instruction is to run, else the result of the patch that took its place.
static int run_hooks(nes_cpu_t* cpu) {
    const uint16_t pc = cpu->pc;
    const int32_t bank = nes_bus_state.prg_bank[(pc >> 14) & 1];
    for (int32_t i = 0; i < nes_marker_count; i++) {
        const nes_marker_def& m = nes_marker_defs[i];
        if (m.address == pc && m.bank == bank) nes_marks |= 1u << i;
    }
    for (int32_t i = 0; i < nes_patch_count; i++) {
        const nes_patch_def& p = nes_patch_defs[i];
        const uint8_t value = nes_cheats[p.cheat];
        if (p.address != pc || value == 0 || p.bank != bank) continue;
        if (p.kind == NES_PATCH_SKIP) {
            cpu->cycles += p.op_cycles;
            cpu->pc = static_cast<uint16_t>(pc + p.op_length);
            return 0;
        }
        if (p.kind == NES_PATCH_WRITE_RAM) {
            uint8_t* ram = nes_bus_state.ram;
            if (p.skip_if < 0 || ram[p.write_addr[0] & 0x7FF] != p.skip_if) {
                const uint8_t v = nes_cheat_defs[p.cheat].values[value - 1];
                for (int k = 0; k < p.write_count && k < 4; k++) ram[p.write_addr[k] & 0x7FF] = v;
            }
            break;  // the instruction itself runs normally
        }
        // Return from the current subroutine at once.
        cpu->cycles += 6;
        const uint8_t lo = nes_pull(cpu);
        const uint8_t hi = nes_pull(cpu);
        cpu->pc = static_cast<uint16_t>((lo | hi << 8) + 1);
        if (cpu->cycles >= cpu->deadline) nes_poll(cpu, cpu->pc);
        return 1;
    }
    return -1;
}

int interp_step() {
    nes_cpu_t* cpu = &nes_cpu_state;
    const int r = hook_page[cpu->pc >> 8] ? run_hooks(cpu) : -1;
    return r >= 0 ? r : nes_interp_step(cpu);
}

// ---- power-on and the run loop ----------------------------------------------------------

void nes_power_on(const nes_options_t* options) {
    opts = *options;
    nes_cart_state.pal = opts.pal;
    nes_cpu_state = nes_cpu_t{};
    for (uint8_t& b : nes_bus_state.ram) b = 0;
    nes_cpu_state.s = 0xFD;
    nes_cpu_state.flag_i = 1;
    nes_cpu_state.cycles = 7;
    nes_irq_seen = 0;
    nes_ppu_reset();
    nes_apu_reset(48000);
    nes_machine_replaced++;
    // Without a cartridge there is no reset vector; start at 0 rather than crash.
    nes_cpu_state.pc = nes_bus_state.prg_window[3] ? nes_vector(0xFFFC) : 0;
    safe_fn = nullptr;
    safe_user = nullptr;
    build_hook_pages();
    tracing = trace_begin(opts.trace_path);
}

void nes_at_safe_point(void (*fn)(void*), void* user) {
    safe_fn = fn;
    safe_user = user;
    nes_cpu_state.safe_point = 1;
    nes_cpu_state.deadline = 0;
}

nes_safe_request nes_take_safe_point() {
    const nes_safe_request pending = {safe_fn, safe_user};
    safe_fn = nullptr;
    safe_user = nullptr;
    return pending;
}

void nes_run() {
    nes_cpu_t* cpu = &nes_cpu_state;
    for (;;) {
        // Safe point and stop, between blocks.
        if ((cpu->quit | cpu->safe_point) & 1) {
            cpu->safe_point = 0;
            if (safe_fn) {
                void (*fn)(void*) = safe_fn;
                safe_fn = nullptr;  // the function may queue another request
                fn(safe_user);
            }
            if (cpu->quit & 1) return;
            continue;
        }

        // Generated code for the bank mapped under pc, when there is any.
        if (!opts.interpret && cpu->pc >= 0x8000) {
            const int h = (cpu->pc >> 14) & 1;
            const int32_t b = nes_bus_state.prg_bank[h];
            if (b >= 0 && b < nes_recomp_bank_count) {
                if (nes_recomp_fn fn = nes_recomp_table[b * 2 + h]) {
                    nes_stats_state.recompiled_entries++;
                    if (fn(cpu) == 0) continue;
                }
            }
        }

        // Interpreted blocks from pc: one at a time while the trace wants every entry,
        // else as many as come before a safe point or generated code for pc.
        const uint16_t pc = cpu->pc;
        if (tracing && pc >= 0x8000) {
            const uint32_t bank = static_cast<uint32_t>(nes_bus_state.prg_bank[(pc >> 14) & 1]);
            trace_insert(bank << 16 | pc);
        }
        if (opts.watch_addr >= 0) {
            nes_stats_state.interpreted_blocks++;
            watch_block(opts.watch_addr);
        } else if (tracing) {
            nes_interp_block(hook_page, run_hooks);
        } else if (opts.interpret) {
            nes_interp_run(hook_page, run_hooks);
        } else {
            nes_interp_run_outside_generated(hook_page, run_hooks);
        }
    }
}

// ---- clocks -------------------------------------------------------------------------

double nes_cpu_hz() { return nes_cart_state.pal == 1 ? 1662607.0 : 1789773.0; }

bool nes_interpret_only() { return opts.interpret != 0; }

double nes_frame_hz() { return nes_cart_state.pal == 1 ? 50.007 : 60.0988; }
