// Power-on, the run loop, interrupts and safe points.
#pragma once

#include <cstdint>

#include "machine.h"

// ---- data ---------------------------------------------------------------------------

struct nes_options_t {
    uint8_t interpret;        // 1: never call generated code
    const char* trace_path;   // collect interpreted block entries into this file at shutdown
    int32_t watch_addr;       // RAM byte to watch in interpreted code; negative: none
    int32_t pal;              // 1 PAL timing, 0 NTSC
};

// ---- interface ----------------------------------------------------------------------

void nes_power_on(const nes_options_t* options);
// Whether the run since the last power-on calls no generated code (nes_options_t.interpret).
bool nes_interpret_only();
void nes_run();                                  // returns once quit is set
int nes_poll(nes_cpu_t* cpu, uint16_t resume);   // 1: pc was written, re-dispatch
// Polls at every line, as the picture unit's next dot 1 asks, instead of only at the
// lines whose poll can change anything (see nes_poll): the same run, for the tests that
// hold the one to the other. Off unless set; kept across power-on.
void nes_set_poll_every_line(bool on);

// Whether the last poll found the IRQ line raised (taken, held back by the I flag or by
// an NMI taken first). Written by nes_poll; read by nes_i_flag_written and by the $4015
// read (bus.cpp).
extern uint8_t nes_irq_seen;

// Called right after CLI, PLP and RTI have written the I flag, by the interpreter and by
// generated code alike, so that both treat an interrupt that was held masked the same
// way. It may change `deadline` and nothing else (generated code reads back only the
// clock after it).
//
// An IRQ held back by the I flag does not make every block end poll: the run would
// catch both units up one or two instructions apart for as long as the game keeps the
// interrupt masked. Polling at every block end while the line stays raised is what the
// machine's rule amounts to, though, and this is the one point where it shows: a poll
// that saw the line raised would have been followed by a poll at every block end, so the
// interrupt is taken at the first block end after the flag clears. Hence: when the flag
// is now clear and the last poll saw the line raised, poll at the next block end. A line
// raised since the last poll is due at the deadline anyway, which the poll sets no later
// than the rise. The other polls of that storm are no-ops: the catch-ups give the same
// results however they are sliced, and NMI, safe points and register writes ask for
// their own polls. A read of $4015, the one access that can lower the line without asking
// for a poll, asks for one while the line was seen raised, so that nes_irq_seen follows
// the line as that storm would have.
//
// A save state does not hold nes_irq_seen: loading one sets `deadline` to 0, and the
// first poll sets the flag before it can matter (until then the rule can only ask for
// the poll that is due anyway).
inline void nes_i_flag_written(nes_cpu_t* cpu) {
    if (nes_irq_seen && !cpu->flag_i) cpu->deadline = 0;
}

// ---- idle loops ----------------------------------------------------------------------
//
// An idle loop (opcodes.h) does the same thing on every pass until something outside
// changes what it reads or takes control, which only happens at a poll (the loop writes
// nothing and has no game hooks) or, for a loop that reads the picture unit's status, at
// the unit's next dot with work. Until then every pass costs the same cycles and leaves
// registers and flags as the pass before left them. So once a pass has come back to the
// loop's start without a poll on the way (a poll may take an interrupt, ask for a safe
// point, or run the frame callback, which may change memory), the passes up to the one
// that reaches the deadline (or up to the last whose status read comes before that dot)
// are added at once, and the poll point after them polls as it would have. The
// interpreter and the generated code call these same functions at that point, so both
// skip exactly the same passes.

// Beyond this distance to the deadline nothing is skipped (no line, nor all the extra
// lines of a frame, is that long; it keeps the arithmetic far from overflowing).
constexpr uint64_t NES_IDLE_SKIP_LIMIT = uint64_t{1} << 24;

// The cycles of the further passes of a plain idle loop whose pass costs `cost` and has
// just come back to its start with the clock at `now`: the passes up to the one that
// reaches `due` (0 when the deadline is reached already).
inline uint64_t nes_idle_cycles(uint64_t now, uint64_t due, uint64_t cost) {
    if (now >= due || due - now > NES_IDLE_SKIP_LIMIT) return 0;
    return (due - now + cost - 1) / cost * cost;
}

// The same for a loop whose pass reads the picture unit's status 4 cycles in (a load or
// BIT) and found N as `flag_n` says: only while the reads find what the last one found.
uint64_t nes_idle_status_cycles(uint64_t now, uint64_t due, uint64_t cost, uint8_t flag_n);

int nes_illegal_opcode(nes_cpu_t* cpu);          // 2-cycle one-byte NOP; always 1
void nes_at_safe_point(void (*fn)(void*), void* user);

// A safe-point request: the function and its user pointer (fn null: none).
struct nes_safe_request {
    void (*fn)(void*);
    void* user;
};
// Takes the request that nes_at_safe_point holds and has not run yet, leaving none, so
// that work of its own at the same safe point can run it first instead of replacing it.
nes_safe_request nes_take_safe_point();
double nes_cpu_hz();
double nes_frame_hz();

// The run loop's step: the game's markers and patches at pc, then one interpreted
// instruction (0 the block goes on, 1 it ended). The watch loop steps with it too.
int interp_step();
