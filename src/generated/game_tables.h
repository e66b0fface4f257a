// What the system knows about the game beyond its code: cheats, markers and patches.
// Both execution paths (interpreter and generated code) honour these tables.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- data ---------------------------------------------------------------------------

struct nes_cheat_def {
    const char* id;               // command-line and settings key
    const char* name;             // menu label
    const char* description;      // menu help text
    int32_t choice_count;         // 0 for an on/off cheat
    const char* const* choices;   // choice_count strings and a null entry, or null
    const uint8_t* values;        // game value per choice, or null
};

struct nes_marker_def {
    const char* name;
    uint8_t bank;
    uint16_t address;
};

enum : uint8_t { NES_PATCH_RETURN = 1, NES_PATCH_SKIP = 2, NES_PATCH_WRITE_RAM = 3 };

struct nes_patch_def {
    uint8_t bank;
    uint8_t reserved0;
    uint16_t address;
    uint8_t cheat;        // row of nes_cheat_defs that switches the patch on
    uint8_t kind;         // NES_PATCH_SKIP, NES_PATCH_WRITE_RAM; any other value returns
    uint8_t op_cycles;    // cost of the instruction at address
    uint8_t op_length;    // its length in bytes
    uint8_t write_count;  // 0-4
    uint8_t reserved1;
    uint16_t write_addr[4];  // work-RAM addresses
    int16_t skip_if;         // negative: no condition
};
static_assert(sizeof(nes_patch_def) == 20 && offsetof(nes_patch_def, write_addr) == 10);

constexpr int32_t nes_cheat_count = 4;
constexpr int32_t nes_marker_count = 3;
constexpr int32_t nes_patch_count = 4;

extern const nes_cheat_def nes_cheat_defs[nes_cheat_count + 1];  // plus an all-zero row
extern const char* const cheat3_choices[8];
extern const uint8_t cheat3_values[7];
extern const nes_marker_def nes_marker_defs[nes_marker_count];
extern const nes_patch_def nes_patch_defs[nes_patch_count];

extern uint8_t nes_cheats[64];  // value per cheat row; 0 = off
extern uint32_t nes_marks;      // bit i: marker i reached since the host last cleared it

// ---- interface ----------------------------------------------------------------------

int32_t nes_marker_index(const char* name);  // -1 when no marker has that exact name
