// Counting and sampling hooks for profiling builds.
//
// Configured with VC_PROFILE=ON (which defines VC_PROFILE), the picture and audio units
// count how often their catch-ups are asked for and how often they have work, and each
// unit marks the time it runs in `nes_profile_unit`, so that a sampling timer (see
// tools/bench_frames.cpp) can tell where a frame's time goes. Marking is one store on
// entry and one on exit, so the figures come from a run that is barely disturbed. In
// every other build a hook expands to nothing, so the hot functions carry no trace of it.
#pragma once

#include <cstdint>

// What the machine is doing: interpretation (with the run loop and polls) unless a unit
// or the host's frame callback has marked its own time.
enum nes_profile_unit_t : uint8_t {
    NES_PROFILE_CPU,
    NES_PROFILE_PICTURE,  // picture catch-up without the line renderer
    NES_PROFILE_RENDER,   // the line renderer
    NES_PROFILE_AUDIO,
    NES_PROFILE_HOST,     // the frame callback
    NES_PROFILE_UNITS,
};

#ifdef VC_PROFILE
#define NES_PROFILE_COUNT(counter) (++(counter))
inline constexpr bool nes_profile_enabled = true;

// Read by a signal handler, hence volatile.
extern volatile uint8_t nes_profile_unit;

// Marks the enclosing scope as time of `unit`; the previous mark returns at its end, so
// scopes nest (an audio catch-up catches the picture unit up first).
struct nes_profile_scope {
    uint8_t saved;
    explicit nes_profile_scope(nes_profile_unit_t unit) : saved(nes_profile_unit) { nes_profile_unit = unit; }
    ~nes_profile_scope() { nes_profile_unit = saved; }
    nes_profile_scope(const nes_profile_scope&) = delete;
    nes_profile_scope& operator=(const nes_profile_scope&) = delete;
};
#define NES_PROFILE_UNIT(unit) nes_profile_scope nes_profile_scope_here(unit)
#else
#define NES_PROFILE_COUNT(counter) ((void)0)
#define NES_PROFILE_UNIT(unit) ((void)0)
inline constexpr bool nes_profile_enabled = false;
#endif
