// The audio unit as the plain rule describes it: every CPU cycle runs the frame sequencer,
// the channel timers, the DMC, the mixer and the box filter, one after the other. Slow,
// and kept as the reference that the unit's event stepping must match to the last bit.
#pragma once

#include <cstdint>

#include "apu.h"

// ---- interface ----------------------------------------------------------------------

// Runs record `a` cycle by cycle until its cycle count reaches `target`, its samples into
// its own ring.
void apu_reference_run(nes_apu_t& a, uint64_t target);
