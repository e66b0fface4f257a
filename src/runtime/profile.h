// Counting hooks for profiling builds.
//
// Configured with VC_PROFILE=ON (which defines VC_PROFILE), the picture and audio units
// count how often their catch-ups are asked for and how often they have work, and
// bench_frames prints the figures. In every other build a hook expands to nothing, so
// the hot functions carry no trace of it.
#pragma once

#ifdef VC_PROFILE
#define NES_PROFILE_COUNT(counter) (++(counter))
inline constexpr bool nes_profile_enabled = true;
#else
#define NES_PROFILE_COUNT(counter) ((void)0)
inline constexpr bool nes_profile_enabled = false;
#endif
