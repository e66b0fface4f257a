// The console's 64 colours, 0x00RRGGBB; a colour index i selects PALETTE[i & 0x3F].
#pragma once

#include <cstdint>

extern const uint32_t PALETTE[64];
