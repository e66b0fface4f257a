// The welcome screen shown when no ROM was found: drag and drop, the system's file dialog,
// the check of the chosen file, and the watch for a ROM copied by hand to where the game
// looks for one.
#include "rom_picker.h"

#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include <cstdio>
#include <cstring>

#include "display_page.h"
#include "run_status.h"
#include "ui.h"

// ---- data ---------------------------------------------------------------------------

// The file dialog's result, handed over from whatever thread the dialog finishes on: the
// callback stores dialog_path and dialog_failed first and raises dialog_done last; the
// picker reads dialog_done first and only then takes the others.
static SDL_AtomicInt dialog_done;
static char* dialog_path;
static bool dialog_failed;  // no dialog could be shown (no dialog program, say)

// Dialogs match patterns with case: dumps are named .nes and .NES alike.
const SDL_DialogFileFilter PICKER_FILTERS[PICKER_FILTER_COUNT] = {
    {"NES ROM", "nes;NES;Nes"},
    {"All files", "*"},
};

static const ImVec4 AMBER = {1.0f, 0.8f, 0.3f, 1.0f};
// Long enough to read what the next build does with the ROM just installed.
static const uint64_t INSTALLED_TOAST_MS = 6000;
static const ImVec4 LIGHT_RED = {1.0f, 0.45f, 0.45f, 1.0f};

// ---- the steps ----------------------------------------------------------------------

void picker_start(rom_picker_state* p) {
    *p = {};
    // The data folder as the player sees it: the saved path up to its last separator.
    if (const char* saved = rom_saved_path()) {
        std::snprintf(p->folder, sizeof p->folder, "%s", saved);
        char* cut = std::strrchr(p->folder, '/');
        if (!cut) cut = std::strrchr(p->folder, '\\');
        if (cut) cut[1] = 0;
    }
}

void picker_end(rom_picker_state* p) {
    SDL_free(p->pending);
    p->pending = nullptr;
}

char* picker_offer(rom_picker_state* p, char* file) {
    if (!file) return nullptr;  // a cancelled dialog changes nothing
    picker_end(p);
    p->warning = false;
    switch (check_rom(file, p->msg)) {
    case ROM_SUPPORTED: {
        char* installed = install_rom(file, p->msg);
        SDL_free(file);
        return installed;
    }
    case ROM_OTHER_VERSION:
        p->pending = file;
        p->warning = true;
        return nullptr;
    default:
        SDL_free(file);
        return nullptr;
    }
}

char* picker_use_anyway(rom_picker_state* p) {
    if (!p->pending) return nullptr;
    char* installed = install_rom(p->pending, p->msg);
    if (installed) picker_end(p);
    return installed;  // on failure the pending file and the warning stay
}

// A look without opening: a FIFO in the place must not block the screen.
static watched_file look_at(const char* path) {
    SDL_PathInfo info;
    if (!SDL_GetPathInfo(path, &info) || info.type != SDL_PATHTYPE_FILE) return {false, 0, 0};
    return {true, info.size, info.modify_time};
}

void picker_watch_start(rom_watch* w, const rom_places& places, uint64_t now_ms) {
    w->places = places;
    for (int i = 0; i < places.count; i++) w->known[i] = w->last[i] = look_at(places.path[i]);
    w->next_ms = now_ms + WATCH_MS;
}

char* picker_watch(rom_watch* w, uint64_t now_ms) {
    if (now_ms < w->next_ms) return nullptr;
    w->next_ms = now_ms + WATCH_MS;
    char* found = nullptr;
    for (int i = 0; i < w->places.count; i++) {
        const watched_file now = look_at(w->places.path[i]);
        const bool still = now == w->last[i];
        w->last[i] = now;
        if (found || !now.there || now == w->known[i] || !still) continue;
        w->known[i] = now;
        found = SDL_strdup(w->places.path[i]);
    }
    return found;
}

void dialog_callback(void*, const char* const* filelist, int) {
    // Cancelled: an empty list, or (from zenity) one empty name.
    dialog_path = filelist && filelist[0] && filelist[0][0] ? SDL_strdup(filelist[0]) : nullptr;
    dialog_failed = !filelist;
    SDL_SetAtomicInt(&dialog_done, 1);
}

bool picker_dialog_result(rom_picker_state* p, char** file) {
    if (!SDL_GetAtomicInt(&dialog_done)) return false;
    SDL_SetAtomicInt(&dialog_done, 0);
    *file = dialog_path;
    dialog_path = nullptr;
    if (dialog_failed) picker_dialog_failed(p);
    return true;
}

void picker_dialog_failed(rom_picker_state* p) {
    picker_end(p);
    p->warning = false;
    std::snprintf(p->msg, sizeof p->msg,
                  "No file dialog could be opened on this system. Copy the ROM into the data "
                  "folder shown below, named velvet-comet.nes, or drag it onto this window.");
}

void picker_open_folder(rom_picker_state* p) {
    if (!p->folder[0]) {
        std::snprintf(p->msg, sizeof p->msg, "This system gives the game no data folder.");
        p->warning = false;
        return;
    }
    char msg[sizeof p->msg];
    if (ui_open_folder(p->folder, msg, sizeof msg)) return;
    picker_end(p);  // the message replaces any question about a ROM
    p->warning = true;
    std::snprintf(p->msg, sizeof p->msg, "%s", msg);
}

// ---- the welcome window -------------------------------------------------------------

int ui_rom_picker(const char* msg, bool can_use_anyway, bool is_warning, const char* folder,
                  bool can_go_back) {
    menu_scale_update(SCREEN_WELCOME);
    ui_new_frame();

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x * 0.85f, 0.0f));
    ImGui::Begin("Welcome", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize);

    bool choose = false, use_anyway = false, open_folder = false, quit = false, back = false;
    ImGui::TextWrapped("Velvet Comet - native recompilation");
    ImGui::Separator();
    ImGui::TextWrapped("This game needs your own copy of the Velvet Comet NES cartridge, as a "
                       "ROM file (.nes). Choose it once and it will be remembered.");
    if (const char* note = run_status_welcome(build_facts_now()); note[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::TextWrapped("%s", note);
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();
    choose = ImGui::Button("Choose ROM file...");
    ImGui::SetItemDefaultFocus();  // the keyboard and the pad start here, at once: shown there,
    if (ImGui::IsWindowAppearing()) ImGui::SetNavCursorVisible(true);  // Space or A chooses it
    same_line_if_fits("or drag the file onto this window");
    ImGui::TextDisabled("or drag the file onto this window");

    if (msg[0]) {
        ImGui::Spacing();
        ImGui::PushStyleColor(ImGuiCol_Text, is_warning ? AMBER : LIGHT_RED);
        ImGui::TextWrapped("%s", msg);
        ImGui::PopStyleColor();
        if (can_use_anyway) use_anyway = ImGui::Button("Use it anyway");
    }

    ImGui::Spacing();
    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("No file dialog (e.g. Steam Deck game mode)? Put the ROM next to the app, "
                       "named velvet-comet.nes, or copy it into the data folder:");
    ImGui::PopStyleColor();
    ImGui::TextWrapped("%s", folder);
    open_folder = ImGui::Button("Open data folder");
    ImGui::SameLine();
    if (can_go_back) {
        back = ImGui::Button("Back to the game");
        ImGui::SameLine();
    }
    quit = ImGui::Button("Quit");
    menu_scale_measured(SCREEN_WELCOME, false);

    ImGui::End();
    ImGui::Render();
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), ui_renderer());

    if (quit) return PICK_QUIT;
    if (back) return PICK_BACK;
    if (open_folder) return PICK_OPEN_FOLDER;
    if (use_anyway) return PICK_USE_ANYWAY;
    if (choose) return PICK_CHOOSE_FILE;
    return PICK_NOTHING;
}

// ---- the loop -----------------------------------------------------------------------

// Events of one pass: false on a quit event. A dropped file replaces *file (the last of
// several drops counts). F11 and the window's own fullscreen changes work as in the game.
static bool poll_events(SDL_Window* window, char** file) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        ui_process_event(&event);
        switch (event.type) {
        case SDL_EVENT_QUIT: return false;
        case SDL_EVENT_DROP_FILE:
            if (event.drop.data) {
                SDL_free(*file);
                *file = SDL_strdup(event.drop.data);
            }
            break;
        case SDL_EVENT_KEY_DOWN:
            if (event.key.scancode == SDL_SCANCODE_F11 && !event.key.repeat) {
                ui_config.fullscreen = !ui_config.fullscreen;
                SDL_SetWindowFullscreen(window, ui_config.fullscreen);
            }
            break;
        case SDL_EVENT_WINDOW_ENTER_FULLSCREEN: ui_config.fullscreen = true; break;
        case SDL_EVENT_WINDOW_LEAVE_FULLSCREEN: ui_config.fullscreen = false; break;
        default: break;
        }
    }
    return true;
}

char* rom_picker_run(SDL_Window* window, SDL_Renderer* renderer, const char* reason,
                     bool* went_back) {
    if (went_back) *went_back = false;
    if (!ui_available()) return nullptr;  // nothing to draw the screen with
    // What is where the game looks for a ROM now (the copy the game was started with, say) is
    // no answer; what is put there while the screen shows is.
    static rom_watch watch;  // 24 KiB of paths, on no stack
    static rom_places places;
    rom_places_now(&places);
    picker_watch_start(&watch, places, SDL_GetTicks());
    rom_picker_state p;
    picker_start(&p);
    char* stale = nullptr;  // a dialog of an earlier screen counts no more
    if (picker_dialog_result(&p, &stale)) SDL_free(stale);
    if (reason) std::snprintf(p.msg, sizeof p.msg, "%s", reason);
    char* result = nullptr;
    for (;;) {
        char* file = nullptr;
        if (!poll_events(window, &file)) {
            SDL_free(file);
            break;
        }
        char* chosen = nullptr;
        if (picker_dialog_result(&p, &chosen)) {
            SDL_free(file);  // the dialog's result, even an empty one, wins over a drop
            file = chosen;
        }
        if (!file) file = picker_watch(&watch, SDL_GetTicks());  // as if it had been chosen
        if ((result = picker_offer(&p, file))) break;

        SDL_SetRenderDrawColor(renderer, 16, 12, 32, 255);
        SDL_RenderClear(renderer);
        int choice = ui_rom_picker(p.msg, p.pending != nullptr, p.warning, p.folder, went_back != nullptr);
        if (choice == PICK_CHOOSE_FILE) {
            SDL_ShowOpenFileDialog(dialog_callback, nullptr, window, PICKER_FILTERS,
                                   PICKER_FILTER_COUNT, nullptr, false);
        } else if (choice == PICK_USE_ANYWAY) {
            if ((result = picker_use_anyway(&p))) break;
        } else if (choice == PICK_OPEN_FOLDER) {
            picker_open_folder(&p);
        } else if (choice == PICK_QUIT) {
            break;
        } else if (choice == PICK_BACK) {
            *went_back = true;
            break;
        }
        SDL_RenderPresent(renderer);
        SDL_Delay(16);
    }
    picker_end(&p);
    if (result) {
        const char* note = run_status_installed(build_facts_now());
        if (note[0]) ui_toast_for(note, INSTALLED_TOAST_MS);
    }
    return result;
}
