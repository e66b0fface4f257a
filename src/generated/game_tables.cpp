#include "game_tables.h"

#include <cstring>

uint8_t nes_cheats[64];
uint32_t nes_marks;

const char* const cheat3_choices[8] = {
    "Bridge at night", "City streets", "Sewers", "Construction site",
    "Forest", "Waterfront", "The ship (final stage)", nullptr,
};
const uint8_t cheat3_values[7] = {0, 1, 2, 3, 4, 5, 6};  // the game's stage numbers

const nes_cheat_def nes_cheat_defs[nes_cheat_count + 1] = {
    {"invincible", "Invincible",
     "Enemies and projectiles can't hurt Velvet. Falling into a pit still costs a life.",
     0, nullptr, nullptr},
    {"infinite_lives", "Infinite lives",
     "Losing a life doesn't decrease the lives counter.", 0, nullptr, nullptr},
    {"infinite_gas", "Infinite special gas",
     "Special gas shots (Thunder, Heavy, Arrow) cost nothing. Pick up some gas first.",
     0, nullptr, nullptr},
    {"stage_select", "Stage select",
     "Pick any location on the map and the chosen stage starts instead, including the final stage.",
     7, cheat3_choices, cheat3_values},
    {nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

const nes_marker_def nes_marker_defs[nes_marker_count] = {
    {"dialog_wait", 2, 0xA402},  // the game waits in a dialogue box
    {"map", 2, 0xA448},          // the map screen runs
    {"gameplay", 7, 0xC9AC},     // a stage is being played
};

const nes_patch_def nes_patch_defs[nes_patch_count] = {
    // Stage select: force the stage number at $0031 whenever bank 4's $8000 runs.
    {4, 0, 0x8000, 3, NES_PATCH_WRITE_RAM, 3, 2, 1, 0, {0x0031, 0, 0, 0}, -1},
    // Infinite gas: the subroutine that charges a special shot returns at once.
    {6, 0, 0x89A0, 2, NES_PATCH_RETURN, 2, 1, 0, 0, {0, 0, 0, 0}, -1},
    // Infinite lives: skip the 3-byte, 6-cycle decrement of the lives counter.
    {7, 0, 0xCB15, 1, NES_PATCH_SKIP, 6, 3, 0, 0, {0, 0, 0, 0}, -1},
    // Invincible: the damage subroutine returns at once.
    {7, 0, 0xF9C2, 0, NES_PATCH_RETURN, 3, 2, 0, 0, {0, 0, 0, 0}, -1},
};

int32_t nes_marker_index(const char* name) {
    for (int32_t i = 0; i < nes_marker_count; i++)
        if (std::strcmp(nes_marker_defs[i].name, name) == 0) return i;
    return -1;
}
