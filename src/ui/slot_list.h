// The menu's four save-state slots: each with a small picture of its frame (the preview
// saved beside it, slot_preview.h), its date and time, and a mark when it was saved with
// another ROM, which could not load it. What each slot holds is looked at again only when
// its files change; each picture has one texture, made the first time and refreshed when
// the slot is saved again.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>

// ---- data ---------------------------------------------------------------------------

constexpr int SLOT_COUNT = 4;

// What the menu knows of a slot.
struct slot_view {
    bool exists;         // a slot file is there
    bool is_state;       // it starts as this program's save states do
    uint32_t rom_crc32;  // the PRG CRC-32 its header names, when is_state
    bool other_rom;      // that is another ROM's than the one loaded
    bool has_picture;    // a preview that belongs to the file as it is now
};

// ---- interface ----------------------------------------------------------------------

// Slot n (1 to 4) as its files are now, read again only when they changed since the last
// look (or at the first).
const slot_view& slot_list_view(int slot);

// The Save states section's slots, as radio buttons bound to ui_config.state_slot: two in
// a row where the window is wide enough, else one; each with its picture (a click on it
// chooses the slot too), its label and its mark.
void slot_list_draw();

// The texture of slot n's picture; null while it has none.
SDL_Texture* slot_list_texture(int slot);

// The PRG CRC-32 named by a state file's header (after its 8-byte magic); false when the
// file is missing, no regular file or no save state of this program.
bool state_file_rom(const char* path, uint32_t* crc);
