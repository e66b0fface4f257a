// The welcome screen shown when no ROM was found: drag and drop, the system's file dialog,
// the check of the chosen file, and the watch for a copy placed by hand into the data folder.
#include "rom_picker.h"

#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include <cstdio>
#include <cstring>

#include "display_page.h"
#include "ui.h"

// ---- data ---------------------------------------------------------------------------

// The file dialog's result, handed over from whatever thread the dialog finishes on: the
// callback stores dialog_path first and raises dialog_done last; the picker reads
// dialog_done first and only then takes dialog_path.
static SDL_AtomicInt dialog_done;
static char* dialog_path;

static const SDL_DialogFileFilter FILTERS[] = {
    {"NES ROM", "nes"},
    {"All files", "*"},
};

static const ImVec4 AMBER = {1.0f, 0.8f, 0.3f, 1.0f};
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

char* picker_watch_folder() {
    const char* saved = rom_saved_path();
    char scratch[ROM_MSG_SIZE];
    if (!saved) return nullptr;
    // A look without opening: a FIFO in its place must not block the screen.
    SDL_PathInfo info;
    if (SDL_GetPathInfo(saved, &info) && info.type == SDL_PATHTYPE_FILE &&
        check_rom(saved, scratch) == ROM_SUPPORTED)
        return SDL_strdup(saved);
    return nullptr;
}

void dialog_callback(void*, const char* const* filelist, int) {
    dialog_path = filelist && filelist[0] ? SDL_strdup(filelist[0]) : nullptr;
    SDL_SetAtomicInt(&dialog_done, 1);
}

// ---- the welcome window -------------------------------------------------------------

int ui_rom_picker(const char* msg, bool can_use_anyway, bool is_warning, const char* folder) {
    menu_scale_update(SCREEN_WELCOME);
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x * 0.85f, 0.0f));
    ImGui::Begin("Welcome", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize);

    bool choose = false, use_anyway = false, open_folder = false, quit = false;
    ImGui::TextWrapped("Velvet Comet - native recompilation");
    ImGui::Separator();
    ImGui::TextWrapped("This game needs your own copy of the Velvet Comet NES cartridge, as a "
                       "ROM file (.nes). Choose it once and it will be remembered.");
    ImGui::Spacing();
    choose = ImGui::Button("Choose ROM file...");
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
    quit = ImGui::Button("Quit");
    menu_scale_measured(SCREEN_WELCOME, false);

    ImGui::End();
    ImGui::Render();
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), ui_renderer());

    if (quit) return PICK_QUIT;
    if (open_folder) return PICK_OPEN_FOLDER;
    if (use_anyway) return PICK_USE_ANYWAY;
    if (choose) return PICK_CHOOSE_FILE;
    return PICK_NOTHING;
}

// ---- the loop -----------------------------------------------------------------------

// Events of one pass: false on a quit event. A dropped file replaces *file (the last of
// several drops counts).
static bool poll_events(char** file) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        ui_process_event(&event);
        if (event.type == SDL_EVENT_QUIT) return false;
        if (event.type == SDL_EVENT_DROP_FILE && event.drop.data) {
            SDL_free(*file);
            *file = SDL_strdup(event.drop.data);
        }
    }
    return true;
}

char* rom_picker_run(SDL_Window* window, SDL_Renderer* renderer) {
    if (!ui_available()) return nullptr;  // nothing to draw the screen with
    rom_picker_state p;
    picker_start(&p);
    char* result = nullptr;
    for (;;) {
        char* file = nullptr;
        if (!poll_events(&file)) {
            SDL_free(file);
            break;
        }
        if (SDL_GetAtomicInt(&dialog_done)) {
            SDL_SetAtomicInt(&dialog_done, 0);
            SDL_free(file);  // the dialog's result, even an empty one, wins over a drop
            file = dialog_path;
            dialog_path = nullptr;
        }
        if ((result = picker_offer(&p, file))) break;

        SDL_SetRenderDrawColor(renderer, 16, 12, 32, 255);
        SDL_RenderClear(renderer);
        int choice = ui_rom_picker(p.msg, p.pending != nullptr, p.warning, p.folder);
        if (choice == PICK_CHOOSE_FILE) {
            SDL_ShowOpenFileDialog(dialog_callback, nullptr, window, FILTERS, 2, nullptr, false);
        } else if (choice == PICK_USE_ANYWAY) {
            if ((result = picker_use_anyway(&p))) break;
        } else if (choice == PICK_OPEN_FOLDER) {
            char url[1100];
            std::snprintf(url, sizeof url, "file://%s", p.folder);  // fits: folder < 1024
            SDL_OpenURL(url);
        } else if (choice == PICK_QUIT) {
            break;
        }
        SDL_RenderPresent(renderer);
        SDL_Delay(16);

        if ((result = picker_watch_folder())) break;
    }
    picker_end(&p);
    return result;
}
