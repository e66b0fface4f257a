// The table of generated bank functions. It is linked beside the machine core, not into
// it, so that a build or a test can link another table in its place.
//
// No bank has been translated yet: every slot is null and the whole game runs in the
// interpreter. The PRG CRC-32 is the generator's to fill in; 0 matches no real dump, so
// until then every ROM starts in compatibility mode.
#include "recomp.h"

nes_recomp_fn nes_recomp_table[16] = {};
const int32_t nes_recomp_bank_count = 8;
const uint32_t nes_recomp_prg_crc32 = 0x00000000;
