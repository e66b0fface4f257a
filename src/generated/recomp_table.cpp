// The table of generated bank functions. It is linked beside the machine core, not into
// it, so that a build or a test can link another table in its place: the static
// recompiler (tools/recomp) writes one from the player's ROM.
//
// This default has no translated bank: every slot is null and the whole game runs in the
// interpreter. 0 matches no real dump's PRG CRC-32, so every ROM starts in compatibility
// mode.
#include "recomp.h"

nes_recomp_fn nes_recomp_table[16] = {};
const int32_t nes_recomp_bank_count = 8;
const uint32_t nes_recomp_prg_crc32 = 0x00000000;
const bool nes_recomp_hooks = true;
