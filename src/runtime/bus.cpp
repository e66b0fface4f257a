// The CPU memory map: work RAM, I/O registers, controller ports, sprite DMA, PRG RAM and
// the mapper. (nes_get_p and op_adc, which the generated code shares with the
// interpreter, are inline in machine.h.)
#include <cstring>

#include "apu.h"
#include "cart.h"
#include "machine.h"
#include "ppu.h"
#include "run.h"

nes_cpu_t nes_cpu_state;
nes_bus_t nes_bus_state;
uint8_t nes_pad[2];
nes_stats_t nes_stats_state;

static nes_pads_t pads;

// A loaded cycle count stays this far below overflow, so that the units' dot and cycle
// arithmetic (cycles x 16 at most) cannot wrap: over a thousand years of play.
constexpr uint64_t CYCLES_LIMIT = 1ull << 56;

nes_pads_t* nes_pads_state(uint64_t* size) {
    *size = sizeof(pads);
    return &pads;
}

static bool is_bit(uint8_t v) { return v <= 1; }

// Generated code adds and shifts the flag bytes, and the poll compares nmi_pending with 1.
bool nes_cpu_state_valid(const nes_cpu_t& c) {
    return is_bit(c.flag_c) && is_bit(c.flag_z) && is_bit(c.flag_i) && is_bit(c.flag_d) &&
           is_bit(c.flag_v) && is_bit(c.flag_n) && is_bit(c.nmi_pending) && c.cycles < CYCLES_LIMIT;
}

bool nes_pads_state_valid(const nes_pads_t& p) { return is_bit(p.strobe); }

// A mapper write. The picture unit draws a line at its dot 1 with the CHR windows and
// mirroring that stand then; when the write changes them, the lines whose dot 1 the CPU
// has passed are drawn first, with the banks as they were. Most writes change neither
// (MMC1 shifts, PRG switches), and cost only the comparison.
static void write_mapper(uint16_t a, uint8_t v) {
    nes_bus_t& bus = nes_bus_state;
    uint8_t* before[8];
    std::memcpy(before, bus.chr_window, sizeof before);
    const int32_t mirroring_before = bus.mirroring;
    nes_mapper_write(a, v);
    if (std::memcmp(before, bus.chr_window, sizeof before) == 0 && bus.mirroring == mirroring_before) return;
    uint8_t* after[8];
    std::memcpy(after, bus.chr_window, sizeof after);
    const int32_t mirroring_after = bus.mirroring;
    std::memcpy(bus.chr_window, before, sizeof before);
    bus.mirroring = mirroring_before;
    nes_ppu_sync_lines();
    std::memcpy(bus.chr_window, after, sizeof after);
    bus.mirroring = mirroring_after;
}

uint8_t nes_io_read(uint16_t a) {
    if (a <= 0x3FFF) return nes_ppu_cpu_read(a);  // catches up first, where it matters
    if (a == 0x4015) {
        nes_apu_sync();
        // The read lowers the frame interrupt; while a poll saw the line raised, the next
        // block end polls again (see nes_i_flag_written).
        if (nes_irq_seen) nes_cpu_state.deadline = 0;
        return nes_apu_read_status();
    }
    if (a == 0x4016 || a == 0x4017) {
        int p = a & 1;
        uint8_t value;
        if (pads.strobe == 1) {
            value = nes_pad[p];  // strobe held high: the live A button, nothing shifts
        } else {
            value = pads.shift[p];
            pads.shift[p] = static_cast<uint8_t>((pads.shift[p] >> 1) | 0x80);
        }
        return static_cast<uint8_t>((value & 1) | 0x40);
    }
    if (a >= 0x6000 && a <= 0x7FFF) return nes_bus_state.prg_ram[a & 0x1FFF];
    return static_cast<uint8_t>(a >> 8);  // open bus: the high byte of the address
}

void nes_io_write(uint16_t a, uint8_t v) {
    if (a <= 0x3FFF) {
        nes_ppu_cpu_write(a, v);  // catches up first, where it matters
    } else if (a == 0x4016) {
        pads.strobe = v & 1;
        if (pads.strobe) {  // latches on every write with bit 0 set
            pads.shift[0] = nes_pad[0];
            pads.shift[1] = nes_pad[1];
        }
    } else if (a == 0x4014) {
        uint8_t page[256];
        uint16_t base = static_cast<uint16_t>(v << 8);
        for (int i = 0; i < 256; i++) page[i] = nes_read(static_cast<uint16_t>(base + i));
        nes_ppu_sync();
        nes_ppu_oam_dma(page);
        nes_cpu_state.cycles += 513 + (nes_cpu_state.cycles & 1);
    } else if (a <= 0x4017) {
        nes_apu_sync();
        nes_apu_write(a, v);
        nes_cpu_state.deadline = 0;  // the interrupt line may have changed
    } else if (a >= 0x6000 && a <= 0x7FFF) {
        nes_bus_state.prg_ram[a & 0x1FFF] = v;
    } else if (a >= 0x8000) {
        write_mapper(a, v);
    }
    // $4018-$5FFF: nothing answers
}
