// The data folder, finding the player's ROM without asking, and checking and installing a
// ROM the player supplies.
#pragma once

#include <cstddef>

// ---- data ---------------------------------------------------------------------------

// check_rom results.
enum : int { ROM_SUPPORTED = 0, ROM_OTHER_VERSION = 1, ROM_UNUSABLE = 2 };

// Messages go into caller buffers of this size.
constexpr size_t ROM_MSG_SIZE = 512;

// ---- interface ----------------------------------------------------------------------

// The per-user data folder, ending with a path separator; null when the platform has none
// (or gives one too long to keep without cutting it).
const char* app_data_dir();

// The saved ROM copy: the data folder followed by "velvet-comet.nes"; null without a folder.
const char* rom_saved_path();

// The places a ROM is looked for when the command line names none, in this order: the saved
// copy, beside a running AppImage, beside the program, beside an application bundle, then
// rom/velvet-comet.nes and velvet-comet.nes in the working folder. A place whose path would
// not fit is left out.
constexpr int ROM_PLACES_MAX = 6;
struct rom_places {
    int count;
    char path[ROM_PLACES_MAX][4096];
};
void rom_places_now(rom_places* out);

// The first readable ROM candidate, as a string the caller releases with SDL_free; or null.
char* rom_find();

// folder + name with one "/" between, unless folder already ends with "/" or "\".
// Returns false when the result does not fit into out.
bool rom_join(const char* folder, const char* name, char* out, size_t size);

// Whether the file is an iNES ROM of the supported version (ROM_SUPPORTED), of another
// version (ROM_OTHER_VERSION, with the version warning in msg) or unusable (ROM_UNUSABLE,
// with the reason in msg). msg holds ROM_MSG_SIZE bytes. In a build without native code
// every usable ROM is ROM_SUPPORTED: all of them run in the interpreter.
int check_rom(const char* path, char* msg);

// Copies the file unchanged to rom_saved_path(), replacing an earlier copy only once the new
// one is complete (the saved copy itself is left as it is). Returns a copy of the saved path (release with SDL_free), or null with
// "Couldn't save a copy of the ROM: <reason>" in msg.
char* install_rom(const char* path, char* msg);
