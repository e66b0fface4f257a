// The menu module: Dear ImGui's context, the options window drawn over the paused game,
// toasts at the lower left, and the slot paths.
//
// The host forwards every event here, toggles the menu with its menu keys, keeps the game
// paused while it is open and calls ui_draw once per presented frame. The menu edits
// ui_config and the cheat values in place; the host reads them every frame.
#include "ui.h"

#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>
#include <imgui_internal.h>  // SetFocusID

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bindings.h"
#include "controls_page.h"
#include "display_page.h"
#include "display_settings.h"
#include "picture_choices.h"
#include "run_status.h"
#include "slot_list.h"
#include "start_over.h"
#include "toast_place.h"
#include "generated/game_tables.h"
#include "generated/recomp.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/run.h"

// ---- data ---------------------------------------------------------------------------

static SDL_Window* g_window;
static SDL_Renderer* g_renderer;
static bool g_platform_started;  // ImGui's SDL3 platform backend
static bool g_renderer_started;  // ImGui's SDL renderer backend
static bool g_open;
static int32_t g_request;
static char g_toast[160];
static uint64_t g_toast_until;  // SDL_GetTicks value until which the toast shows
// While the menu is open, where the toast goes (toast_place.h), and the strip the menu
// leaves free for it at the bottom when no corner is (0: none). The strip stays until no
// toast is due, so that the menu does not shrink and grow back under a toast.
static ImVec2 g_toast_at;
static float g_toast_wrap;  // the width its text wraps at there, to fit beside the menu (0: none)
static float g_toast_strip;
static bool g_toast_strip_new;  // just made or resized: the keyboard's row is brought back into view
static bool (*g_overlay_due)();  // the host's overlay (ui_set_overlay)
static void (*g_overlay_draw)();
// Height the options window needs with the normal spacing, measured whenever it is drawn
// that way; 0 until then. On a shorter output the window is drawn with tighter rows.
static float g_menu_full_height;
// Where each page of the options window stands: centred once its size has settled, then
// kept, so that it opens at the same place every time and rows coming and going (the custom
// picture's notice, the window sizes) never move the controls under the mouse. Chosen
// afresh for a new output size, text size or scale (the menu's first frames may still be
// drawn at the scale of the frames before, while it was closed).
enum : int { PAGE_OPTIONS = 0, PAGE_CONTROLS = 1, PAGE_QUESTION = 2, PAGE_COUNT };
struct page_place {
    ImVec2 pos;        // top-left corner; x negative until chosen
    ImVec2 last_size;  // the window's size in the frame before
    float scale;       // the menu's scale when the place was chosen
};
static page_place g_place[PAGE_COUNT] = {{{-1, -1}, {}, 0}, {{-1, -1}, {}, 0}, {{-1, -1}, {}, 0}};
// How far the options were scrolled when last drawn: they come back there from another
// page, which itself starts at its top.
static float g_options_scroll;
static ImVec2 g_place_output;  // the output size and text size the places were chosen for
static int32_t g_place_text_size;
static bool g_just_opened;     // the first frame since the menu opened: scrolled to the top
// The pad's east button went down in the menu: its release goes back one page (on the
// release, so that the game does not get the rest of the press as its B button).
static bool g_pad_back_pressed;
// A button that closes the menu ("Resume", "Save state", ...) was chosen with a key or pad
// button that is still held: the menu closes when it is let go, for the same reason (Return
// is also the game's Start, the pad's A its A).
static bool g_close_on_release;
// The page drawn in the last Dear ImGui frame, and how many frames in a row drew it (0:
// none since the menu opened). An auto-sized window takes the size of what the frame before
// drew, so the first frame of a page is drawn again before it is shown (see ui_draw).
static int g_drawn_page;
static int g_frames_on_page;
// "Start over..." asks first: the question is shown in place of the options. The keyboard
// and the pad go to its "Cancel", and back to "Start over..." when it is answered no.
static bool g_asking_start_over;
enum : int { FOCUS_NONE, FOCUS_CANCEL, FOCUS_START_OVER, FOCUS_CONTROLS };
static int g_focus;  // the button the keyboard and the pad go to when next drawn
// The custom picture's notice was shown in the last menu frame: when the file then
// appears, the background is loaded afresh.
static bool g_custom_notice_shown;
// Why "Open data folder" did nothing, shown under the notice; empty when it worked.
static char g_folder_msg[1200];

static const ImVec4 AMBER = {1.0f, 0.8f, 0.3f, 1.0f};

static const char SOUND_HELP[] =
    "Clean makes the sound from the NES's waves without the harsh, metallic tones that fold "
    "back into high notes when they are brought down to 48 kHz. Original is the plain "
    "averaging filter of the first versions of this port.";

static const char RESUME_HELP[] =
    "Closing the game keeps where you were, and the next start goes on from there. Your four "
    "save slots are never touched. \"Start over\" goes back to the game's power-on.";

static const char BACKGROUND_HELP[] =
    "What fills the space around the game picture: a picture, a pattern or plain black.\n\n"
    "Night city: \"Night Over the Bay\", pixel art by the Velvet Comet port project, "
    "CC0 1.0 (public domain); drawn by tools/make_night_city.cpp in the game's source.\n\n"
    "For your own picture, put bezel.png or bezel.jpg in the game's data folder and choose "
    "\"Custom image\".";

// ---- small helpers ------------------------------------------------------------------

// The help over the item just drawn, while the mouse is on it.
static void help_tooltip(const char* text) {
    if (ImGui::BeginItemTooltip()) {
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 24.0f);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

void ui_help_when_focused(const char* text) {
    if (text && text[0] && ImGui::IsItemFocused() && ImGui::GetIO().NavVisible) help_tooltip(text);
}

void ui_help_marker(const char* text) {
    if (!text || !text[0]) return;
    // The keyboard and the pad cannot reach the "(?)": on the row they are at, its help shows
    // as the mouse shows it over the mark.
    ui_help_when_focused(text);
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    help_tooltip(text);
}

// Greyed text wrapped to the window.
static void text_disabled_wrapped(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    text_wrapped_in_room(text);
    ImGui::PopStyleColor();
}

// The widths of a button with this label, and of a "(?)" after an item.
static float button_width(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}
static float help_marker_width() { return ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize("(?)").x; }

// Greyed text wrapped short of the room's edge by its "(?)", which ends its last line
// (put beside the wrapped text, the mark would sit at the end of its first line).
static void text_disabled_wrapped_with_help(const char* text, const char* help) {
    const float last = text_last_line_width(text, help_marker_width());
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    text_wrapped_in_room(text, help_marker_width());
    ImGui::PopStyleColor();
    const ImVec2 text_min = ImGui::GetItemRectMin(), text_max = ImGui::GetItemRectMax();
    ImGui::SetCursorScreenPos(ImVec2(text_min.x + last + ImGui::GetStyle().ItemSpacing.x,
                                     text_max.y - ImGui::GetTextLineHeight()));
    ImGui::TextDisabled("(?)");
    help_tooltip(help);
}

// A combo over one of the picture's lists, bound to its setting.
static void choice_combo(const char* label, int32_t* value, const picture_choice* choices, int32_t count) {
    ImGui::Combo(label, value, [](void* list, int i) { return static_cast<const picture_choice*>(list)[i].name; },
                 const_cast<picture_choice*>(choices), count);
}

void ui_new_frame() {
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = std::min(io.DeltaTime, UI_FRAME_SECONDS_MAX);
    ImGui::NewFrame();
}

static void end_frame() {
    ImGui::Render();
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), g_renderer);
}

// ---- interface ----------------------------------------------------------------------

bool ui_init(SDL_Window* window, SDL_Renderer* renderer) {
    g_window = window;
    g_renderer = renderer;
    if (settings_init_path()) load_settings();
    load_controls();

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no layout file: the windows place themselves every frame
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;

    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 6;
    style.FrameRounding = 4;
    style.WindowPadding = ImVec2(14, 12);
    style.ItemSpacing = ImVec2(8, 8);
    float scale = SDL_GetWindowDisplayScale(window);
    if (scale > 0) {
        style.ScaleAllSizes(scale);
        style.FontScaleDpi = scale;  // this Dear ImGui's place for the global font scale
    }

    g_platform_started = ImGui_ImplSDL3_InitForSDLRenderer(window, renderer);
    g_renderer_started = g_platform_started && ImGui_ImplSDLRenderer3_Init(renderer);
    return g_renderer_started;
}

void ui_shutdown() {
    save_settings();  // a failure goes unreported: the values were in use all along
    save_controls();
    if (g_renderer_started) ImGui_ImplSDLRenderer3_Shutdown();
    if (g_platform_started) ImGui_ImplSDL3_Shutdown();
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    g_renderer_started = g_platform_started = false;
    g_open = false;
}

bool ui_process_event(const SDL_Event* event) {
    return g_platform_started && ImGui_ImplSDL3_ProcessEvent(event);
}

bool ui_is_open() { return g_open; }

void ui_toggle() {
    if (!g_renderer_started) return;  // no menu: it stays closed
    g_open = !g_open;
    g_toast_strip = 0;
    if (!g_open) {
        save_settings();
        controls_menu_closed();
        return;
    }
    // The platform backend is sent every event, also during play; what piled up in its
    // queue then (or is still held) would otherwise be replayed into the options.
    ImGuiIO& io = ImGui::GetIO();
    io.ClearEventsQueue();
    io.ClearInputKeys();
    io.ClearInputMouse();
    g_just_opened = true;
    g_pad_back_pressed = false;
    g_close_on_release = false;
    g_frames_on_page = 0;
    g_asking_start_over = false;
    g_focus = FOCUS_NONE;
    g_folder_msg[0] = 0;
}

int32_t ui_take_request() {
    int32_t r = g_request;
    g_request = UI_REQUEST_NONE;
    return r;
}

void ui_toast(const char* text) { ui_toast_for(text, UI_TOAST_MS); }

void ui_toast_for(const char* text, uint64_t ms) {
    std::snprintf(g_toast, sizeof g_toast, "%s", text);
    g_toast_until = SDL_GetTicks() + ms;
}

const char* ui_toast_text() { return SDL_GetTicks() < g_toast_until ? g_toast : ""; }

int ui_state_path(int slot, char* buf, size_t size) {
    const char* dir = app_data_dir();
    return std::snprintf(buf, size, "%sstate%d.sav", dir ? dir : "", slot);
}

bool ui_available() { return g_renderer_started; }
SDL_Renderer* ui_renderer() { return g_renderer; }

bool ui_open_folder(const char* folder, char* msg, size_t size) {
    char url[1100];
    int length = std::snprintf(url, sizeof url, "file://%s", folder);
    if (length > 0 && size_t(length) < sizeof url && SDL_OpenURL(url)) return true;
    std::snprintf(msg, size, "Couldn't open a file manager. The data folder is:\n%s", folder);
    return false;
}

// ---- pieces of the menu -------------------------------------------------------------

void ui_slot_label(int slot, char* buf, size_t size) {
    char path[1200];
    SDL_PathInfo info;
    SDL_DateTime t;
    int length = ui_state_path(slot, path, sizeof path);
    if (length > 0 && size_t(length) < sizeof path && SDL_GetPathInfo(path, &info) &&
        SDL_TimeToDateTime(info.modify_time, &t, true))
        std::snprintf(buf, size, "Slot %d  (%04d-%02d-%02d %02d:%02d)", slot, t.year, t.month,
                      t.day, t.hour, t.minute);
    else
        std::snprintf(buf, size, "Slot %d  (empty)", slot);
}

void ui_interp_help(float hz, float refresh, bool has_mode, char* buf, size_t size) {
    bool known = has_mode && refresh > 0;  // SDL reports 0 Hz when the display does not say
    const char* suffix = known && 2 * hz > refresh + 1 ? ", too slow to show it" : "";
    char rate[64] = "'s refresh rate is unknown";
    if (known) std::snprintf(rate, sizeof rate, " runs at %.0f Hz%s", double(refresh), suffix);
    std::snprintf(buf, size,
                  "Shows a generated frame between every two real ones (%.0f -> %.0f fps) by "
                  "sliding sprites and scrolling halfway, for smoother motion. Adds half a frame "
                  "of delay and can wobble on some objects. Your display%s.",
                  double(hz), double(2 * hz), rate);
}

void ui_sync_help(float hz, float refresh, char* buf, size_t size) {
    char rate[48] = "Your display does not tell its refresh rate";
    if (refresh > 0) std::snprintf(rate, sizeof rate, "Your display runs at %.0f Hz", double(refresh));
    const double h = hz;
    std::snprintf(buf, size,
                  "Shows every game frame for the same number of the display's refreshes, with "
                  "vertical sync: smooth scrolling without tearing. Used when the display runs at "
                  "about the game's %.0f frames a second or a whole multiple of it (%.0f, %.0f, "
                  "%.0f Hz); the sound then plays a fraction of a percent faster or slower to stay "
                  "in step. Other displays keep the game's own timer. %s.",
                  h, 2 * h, 3 * h, 4 * h, rate);
}

const char* ui_bezel_name(int bezel) {
    return BEZEL_CHOICES[bezel >= 0 && bezel < BEZEL_COUNT ? bezel : BEZEL_NIGHT_CITY].name;
}

void ui_reset_to_defaults() {
    int32_t slot = ui_config.state_slot;  // the one setting that stays
    ui_config = UI_DEFAULTS;
    ui_config.state_slot = slot;
    for (int32_t i = 0; i < nes_cheat_count; i++) nes_cheats[i] = 0;
    if (g_window) SDL_SetWindowFullscreen(g_window, true);  // the default is fullscreen
    ui_toast("Settings reset to defaults (all cheats off)");
}

// The keys and pad buttons with which Dear ImGui chooses the focused button.
static bool choosing_input_held() {
    if (!ImGui::GetCurrentContext()) return false;
    for (ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_KeypadEnter, ImGuiKey_Space, ImGuiKey_GamepadFaceDown,
                         ImGuiKey_GamepadFaceUp})
        if (ImGui::IsKeyDown(key)) return true;
    return false;
}

// Closes the menu from one of its buttons: at once, or when the key or pad button that chose
// it is let go.
static void close_from_button() {
    if (choosing_input_held()) g_close_on_release = true;
    else ui_toggle();
}

void ui_request(int32_t request) {
    g_request = request;
    close_from_button();
}

void ui_quit_game() {
    std::fputs("quit from the menu\n", stderr);
    nes_cpu_state.quit = 1;  // the host's pause loop and the run loop end on it
}

// ---- the options window -------------------------------------------------------------

static void section_save_states() {
    ImGui::SeparatorText("Save states");
    slot_list_draw();
    if (ImGui::Button("Save state")) ui_request(UI_REQUEST_SAVE);
    same_line_if_room_for_button("Load state");
    if (ImGui::Button("Load state")) ui_request(UI_REQUEST_LOAD);
    char hint[128];
    std::snprintf(hint, sizeof hint, "%s save, %s load, %s next slot", controls_keys_hint(ACTION_SAVE_SLOT),
                  controls_keys_hint(ACTION_LOAD_SLOT), controls_keys_hint(ACTION_NEXT_SLOT));
    same_line_if_room(hint);
    ImGui::TextDisabled("%s", hint);
}

static void cheat_combo(const nes_cheat_def& def, uint8_t* value) {
    int current = *value > def.choice_count ? 0 : *value;
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 12.0f);
    if (ImGui::BeginCombo(def.name, current ? def.choices[current - 1] : "Off")) {
        if (ImGui::Selectable("Off", current == 0)) *value = 0;
        for (int c = 1; c <= def.choice_count; c++)
            if (ImGui::Selectable(def.choices[c - 1], current == c)) *value = uint8_t(c);
        ImGui::EndCombo();
    }
}

static void section_cheats() {
    ImGui::SeparatorText("Cheats");
    if (!ui_cheats_available) {
        text_disabled_wrapped(run_status_cheats(run_mode_now()));
        return;
    }
    if (nes_cheat_count == 0) {
        text_disabled_wrapped("No cheats defined in the game config.");
        return;
    }
    for (int32_t i = 0; i < nes_cheat_count; i++) {
        const nes_cheat_def& def = nes_cheat_defs[i];
        if (def.choice_count <= 0) {
            bool on = nes_cheats[i] != 0;
            if (ImGui::Checkbox(def.name, &on)) nes_cheats[i] = on ? 1 : 0;
        } else {
            cheat_combo(def, &nes_cheats[i]);
        }
        ui_help_marker(def.description);
    }
}

static void section_convenience() {
    ImGui::SeparatorText("Convenience");
    char label[128];
    const char* keys = controls_key_and_pad_hint(ACTION_QUICK_SKIP);
    std::snprintf(label, sizeof label, "Quick skip (%s)###quick_skip", keys);
    ImGui::Checkbox(label, &ui_config.quick_skip);
    // The default keys keep their fuller wording; rebound ones are named as bound.
    char how[64];
    if (std::strcmp(keys, "Tab / R1") == 0)
        std::snprintf(how, sizeof how, "Tab (or R1/RB on a gamepad)");
    else
        std::snprintf(how, sizeof how, "%s", keys);
    char help[320];
    std::snprintf(help, sizeof help,
                  "Press %s during the intro, briefings or dialogue boxes to race through "
                  "them to the next screen where you play or choose: the map or the stage. "
                  "Any game button stops it.",
                  how);
    ui_help_marker(help);
    ImGui::Checkbox("Resume where you left off", &display_config.resume);
    ui_help_marker(RESUME_HELP);
}

static void background_combo() {
    int before = ui_config.bezel;
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 15.0f);
    if (ImGui::BeginCombo("Background", ui_bezel_name(ui_config.bezel))) {
        for (int32_t value : BEZEL_MENU_ORDER)
            if (ImGui::Selectable(BEZEL_CHOICES[value].name, ui_config.bezel == value))
                ui_config.bezel = value;
        ImGui::EndCombo();
    }
    // Looked for afresh each time it is chosen, so a newly added file shows.
    if (before != BEZEL_CUSTOM && ui_config.bezel == BEZEL_CUSTOM) bezel_reload_custom();
    ui_help_marker(BACKGROUND_HELP);
}

static void custom_image_options() {
    if (bezel_custom_available()) {
        // Put there while the notice showed: the background loads it now, not after a
        // reload by hand.
        if (g_custom_notice_shown) bezel_reload_custom();
        g_custom_notice_shown = false;
        g_folder_msg[0] = 0;
        ImGui::SetNextItemWidth(ImGui::GetFontSize() * 15.0f);
        choice_combo("Image fit", &ui_config.bezel_fit, FIT_CHOICES, FIT_COUNT);
        ui_help_marker("Fill scales the image to cover the window (best for posters and artwork). "
                    "Repeat fits its height and tiles it sideways (best for patterns).");
        return;
    }
    g_custom_notice_shown = true;
    const char* dir = app_data_dir();
    if (!dir) dir = "";
    ImGui::PushStyleColor(ImGuiCol_Text, AMBER);
    text_wrapped_in_room("No bezel.png / bezel.jpg found, showing the pattern. Put one in:");
    ImGui::PopStyleColor();
    text_wrapped_in_room(dir);
    if (ImGui::Button("Open data folder") && ui_open_folder(dir, g_folder_msg, sizeof g_folder_msg))
        g_folder_msg[0] = 0;
    ImGui::SameLine();
    if (ImGui::Button("Reload")) bezel_reload_custom();
    if (g_folder_msg[0]) text_wrapped_in_room(g_folder_msg);
}

static void section_video() {
    ImGui::SeparatorText("Video");
    if (ImGui::Checkbox("Fullscreen", &ui_config.fullscreen))
        SDL_SetWindowFullscreen(g_window, ui_config.fullscreen);
    ImGui::Checkbox("Integer scaling", &ui_config.integer_scale);
    ui_help_marker("Only scale the picture by whole numbers, so every NES pixel is the same size.");
    display_page_rows();
    ImGui::Checkbox("Sync to display", &display_config.sync_to_display);
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(g_window));
    char help[640];
    ui_sync_help(float(nes_frame_hz()), mode ? mode->refresh_rate : 0.0f, help, sizeof help);
    ui_help_marker(help);
    if (!ui_config.fullscreen) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Window size:");
        for (int n = 1; n <= 5; n++) {
            char label[8];
            std::snprintf(label, sizeof label, "%dx", n);
            same_line_if_room_for_button(label);
            if (ImGui::Button(label)) window_scale_button(g_window, n);
        }
    }
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 15.0f);
    choice_combo("Filter", &ui_config.filter, FILTER_CHOICES, FILTER_COUNT);
    ui_help_marker("Scale2x/Scale3x redraw pixel-art edges at higher resolution. CRT imitates the "
                "scanlines of an old TV, which the art was designed for.");
    background_combo();
    if (ui_config.bezel == BEZEL_CUSTOM) custom_image_options();
    ImGui::Checkbox("Remove sprite flicker", &ui_config.no_flicker);
    ui_help_marker("The NES can only show 8 sprites per line, so games flicker when more are on "
                "screen. This draws all of them. Gameplay is unaffected.");
}

static void section_performance() {
    ImGui::SeparatorText("Performance");
    const run_mode running = run_mode_now();
    char status[512];
    run_status_help(running, build_facts_now(), nes_cart_state.prg_crc32, nes_recomp_prg_crc32, status, sizeof status);
    text_disabled_wrapped_with_help(run_status_line(running), status);
    ImGui::Checkbox("Remove slowdown", &ui_config.remove_slowdown);
    ui_help_marker("Gives the NES CPU twice the time per frame, so scenes with many enemies no "
                "longer slow down. Game speed and music are unchanged.");
    ImGui::Checkbox("Frame interpolation (experimental)", &ui_config.frame_interp);
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(g_window));
    char help[256];
    ui_interp_help(float(nes_frame_hz()), mode ? mode->refresh_rate : 0.0f, mode != nullptr,
                   help, sizeof help);
    ui_help_marker(help);
}

static void section_audio() {
    ImGui::SeparatorText("Audio");
    ImGui::SliderInt("Volume", &ui_config.volume, 0, 100, "%d%%", 0);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Sound:");
    ImGui::SameLine();
    if (ImGui::RadioButton("Clean", display_config.clean_sound)) display_config.clean_sound = true;
    ImGui::SameLine();
    if (ImGui::RadioButton("Original", !display_config.clean_sound)) display_config.clean_sound = false;
    ui_help_marker(SOUND_HELP);
}

// The keyboard and the pad at the item just drawn, shown there as an arrow key would.
// (Dear ImGui's SetKeyboardFocusHere goes by tabbing, which the pad does not do.)
static void focus_last_item() {
    ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
    ImGui::SetNavCursorVisible(true);
    g_focus = FOCUS_NONE;
}

static void start_over_cancelled() {
    g_asking_start_over = false;
    g_focus = FOCUS_START_OVER;
}

void ui_menu_key() {
    if (g_open && g_asking_start_over && !controls_page_is_open()) return start_over_cancelled();
    ui_toggle();
}

// The question of "Start over...", in place of the options.
static void start_over_question() {
    ImGui::SeparatorText("Start over");
    ImGui::TextUnformatted("Start the game again from power-on?");
    text_disabled_wrapped("Where you are now is lost unless it is in a save slot.");
    ImGui::Spacing();
    if (ImGui::Button("Start over")) {
        g_asking_start_over = false;
        ui_start_over();
        close_from_button();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) start_over_cancelled();
    else if (g_focus == FOCUS_CANCEL) focus_last_item();
}

static void closing_row() {
    ImGui::Separator();
    if (ImGui::Button("Reset to defaults")) ui_reset_to_defaults();
    ui_help_marker("Turns all cheats and enhancements off, except the background and slowdown "
                "removal.");
    same_line_if_room(button_width("Choose another ROM...") + help_marker_width());
    if (ImGui::Button("Choose another ROM...")) ui_request(UI_REQUEST_CHOOSE_ROM);
    ui_help_marker("Shows the welcome screen, where you can choose another ROM file. The game "
                "then starts afresh with it; save states stay where they are.");
    same_line_if_room_for_button("Controls...");
    if (ImGui::Button("Controls...")) controls_page_open();
    else if (g_focus == FOCUS_CONTROLS) focus_last_item();
    if (ui_can_start_over()) {
        same_line_if_room(button_width("Start over...") + help_marker_width());
        if (ImGui::Button("Start over...")) {
            g_asking_start_over = true;
            g_focus = FOCUS_CANCEL;
        } else if (g_focus == FOCUS_START_OVER) {
            focus_last_item();
        }
        ui_help_marker("Starts the game again from power-on, after asking. Your save slots stay "
                       "as they are.");
    }
    if (ImGui::Button("Resume")) close_from_button();
    same_line_if_room_for_button("Quit game");
    if (ImGui::Button("Quit game")) ui_quit_game();
    char keys[96];
    std::snprintf(keys, sizeof keys, "%s / Select+Start", controls_keys_hint(ACTION_MENU));
    same_line_if_room(keys);
    ImGui::TextDisabled("%s", keys);
}

// Before the options window begins: its place, and at most the whole output for its size.
// A page not drawn in the frame before starts at the size it last had, where it has one.
static void place_menu(const ImGuiViewport* vp, int page, bool same_page) {
    if (g_place_output.x != vp->Size.x || g_place_output.y != vp->Size.y ||
        g_place_text_size != display_config.text_size) {
        g_place_output = vp->Size;
        g_place_text_size = display_config.text_size;
        for (page_place& p : g_place) p = {ImVec2(-1, -1), ImVec2(0, 0), 0};
    }
    if (g_place[page].scale != ImGui::GetStyle().FontScaleDpi) g_place[page].pos = ImVec2(-1, -1);
    // The output above the toast's strip, when there is one.
    const ImVec2 room(menu_room().x, menu_room().y - g_toast_strip);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), room);
    const page_place& p = g_place[page];
    if (!same_page && p.last_size.x > 0)
        ImGui::SetNextWindowSize(ImVec2(p.last_size.x, std::min(p.last_size.y, room.y)));
    if (p.pos.x < 0) {
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + room.x * 0.5f, vp->Pos.y + room.y * 0.5f), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
    } else {
        // Kept inside the room when the window grew (or the room shrank).
        const ImVec2 size(p.last_size.x, std::min(p.last_size.y, room.y));
        ImGui::SetNextWindowPos(ImVec2(std::max(vp->Pos.x, std::min(p.pos.x, vp->Pos.x + room.x - size.x)),
                                       std::max(vp->Pos.y, std::min(p.pos.y, vp->Pos.y + room.y - size.y))),
                                ImGuiCond_Always);
    }
    // A page starts at its top, the options where they were left: again in their second
    // frame, whose window no longer holds the page before, which may have limited the scroll.
    if (g_just_opened) g_options_scroll = 0;
    if (g_frames_on_page == 1 || (page == PAGE_OPTIONS && g_frames_on_page == 2))
        ImGui::SetNextWindowScroll(ImVec2(0, page == PAGE_OPTIONS ? g_options_scroll : 0));
    g_just_opened = false;
}

// Inside the options window: once Dear ImGui's measure of the auto-sized window holds from
// one frame to the next, and the menu's scale has settled, the centred place is kept. The
// first frame of a page holds the size of the page before and counts for nothing.
static void keep_menu_place(int page, bool same_page) {
    if (!same_page) return;
    page_place& p = g_place[page];
    const ImVec2 size = ImGui::GetWindowSize();
    const bool settled = size.x == p.last_size.x && size.y == p.last_size.y && menu_scale_settled();
    p.last_size = size;
    // Not while a toast's strip makes the room shorter than it is.
    if (p.pos.x < 0 && settled && !ImGui::IsWindowAppearing() && g_toast_strip == 0) {
        p.pos = ImGui::GetWindowPos();
        p.scale = ImGui::GetStyle().FontScaleDpi;
    }
}

// The pad's east button in the options goes back one page when it is let go: from a
// question to the options, from the options to the game. An open list or a value being
// edited (as they stood before the frame began, when Dear ImGui's own cancel closed them)
// take it as that cancel instead, and a press that brought the options back from another
// page (the Controls page goes back on the press) is that page's.
static void pad_back(bool page_changed, bool busy_before_frame) {
    if (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false))
        g_pad_back_pressed = !page_changed && !busy_before_frame;
    if (!g_pad_back_pressed || ImGui::IsKeyDown(ImGuiKey_GamepadFaceRight)) return;
    g_pad_back_pressed = false;
    if (g_asking_start_over) start_over_cancelled();
    else ui_toggle();
}

// While the menu is open: where the due toast goes, beside the menu as it was just drawn;
// where nothing is free, the menu gives up a strip at the bottom from its next frame on.
// False when that strip was made or resized now, and the frame is to be drawn again.
static bool place_toast(const ImGuiWindow* menu) {
    if (SDL_GetTicks() >= g_toast_until) {
        g_toast_strip = 0;
        return true;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 text = ImGui::CalcTextSize(g_toast);
    const float w = text.x + 2 * style.WindowPadding.x, h = text.y + 2 * style.WindowPadding.y;
    const float margin = std::min(12.0f, 12.0f * style.FontScaleDpi);
    const float strip = h + 2 * margin;
    g_toast_wrap = 0;
    if (g_toast_strip == 0) {
        const place_box box = {menu->Pos.x - vp->Pos.x, menu->Pos.y - vp->Pos.y, menu->Size.x, menu->Size.y};
        const place_box corner = indicator_corner(vp->Size.x, ImGui::GetTextLineHeight(), style.WindowPadding.y);
        toast_spot spot = toast_beside_menu(box, w, h, vp->Size.x, vp->Size.y, margin, corner);
        // Too wide for the side of the menu: wrapped to the wider side, where that leaves a
        // readable line.
        const float side = std::max(box.x, vp->Size.x - box.x - box.w) - 2 * margin;
        if (!spot.found && side < w && side >= ImGui::GetFontSize() * 12) {
            const float wrap = side - 2 * style.WindowPadding.x;
            const float wrapped_h = ImGui::CalcTextSize(g_toast, nullptr, false, wrap).y + 2 * style.WindowPadding.y;
            spot = toast_beside_menu(box, side, wrapped_h, vp->Size.x, vp->Size.y, margin, corner);
            if (spot.found) g_toast_wrap = wrap;
        }
        if (spot.found) {
            g_toast_at = ImVec2(spot.x, spot.y);
            return true;
        }
    }
    // In the strip at the bottom: made now where no corner is free, and as tall as the toast
    // needs (the text size may still be settling). Too small an output keeps the menu whole.
    g_toast_at = ImVec2(margin, vp->Size.y - margin - h);
    if (strip == g_toast_strip || strip >= vp->Size.y * 0.5f) return true;
    g_toast_strip = strip;
    g_toast_strip_new = true;
    return false;
}

// The keyboard's and the pad's row brought back into view after the window shrank for a
// toast's strip.
static void keep_nav_row_in_view() {
    if (!g_toast_strip_new) return;
    g_toast_strip_new = false;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiContext& g = *GImGui;
    if (g.NavWindow != window || !g.NavCursorVisible || !g.NavId) return;
    ImGui::ScrollToRect(window, ImGui::WindowRectRelToAbs(window, window->NavRectRel[ImGuiNavLayer_Main]),
                        ImGuiScrollFlags_KeepVisibleEdgeY);
}

// The menu opens at the top of its options, and so does the keyboard's and the pad's place
// on them: the row left when it last closed (scrolled out of view, maybe) is forgotten, its
// help shows no more, and the first arrow goes to the first row as in the first opening.
static void forget_nav_place() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->NavLastIds[ImGuiNavLayer_Main] = 0;
    if (GImGui->NavWindow == window)
        ImGui::SetNavID(0, ImGuiNavLayer_Main, window->NavRootFocusScopeId, ImRect());
}

// The page the menu is at.
static int current_page() {
    return controls_page_is_open() ? PAGE_CONTROLS : g_asking_start_over ? PAGE_QUESTION : PAGE_OPTIONS;
}

// One frame of the options window over the dimmed picture, with the page the menu is at.
// True when the frame is as it will stay: the page of the frame before, at the size that
// frame left, and still the page to show.
static bool menu_window(bool busy_before_frame) {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), io.DisplaySize, IM_COL32(0, 0, 0, 150));
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const int page = current_page();
    const bool page_changed = page != g_drawn_page;
    const bool same_page = !page_changed && g_frames_on_page > 0;
    // Back from the Controls page, the keyboard and the pad are at "Controls..." again.
    if (page_changed && g_frames_on_page > 0 && g_drawn_page == PAGE_CONTROLS) g_focus = FOCUS_CONTROLS;
    g_frames_on_page = same_page ? g_frames_on_page + 1 : 1;
    g_drawn_page = page;
    const bool opening = g_just_opened;
    place_menu(vp, page, same_page);
    // A window of the default size (768 x 720) is shorter than the options with the normal
    // spacing; rather than hide the closing row behind a scroll bar, the rows close up. What
    // is still taller than the output scrolls. Every page takes the options' spacing.
    // Against the height a window can take: the output less Dear ImGui's safe margins.
    const bool compact = menu_rows_compact(g_menu_full_height,
                                           io.DisplaySize.y - 2 * ImGui::GetStyle().DisplaySafeAreaPadding.y);
    if (compact) {
        const ImGuiStyle& style = ImGui::GetStyle();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                            ImVec2(style.ItemSpacing.x, style.ItemSpacing.y * 0.5f));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(style.FramePadding.x, style.FramePadding.y * 0.5f));
    }
    ImGui::Begin("Velvet Comet - Options", nullptr,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_HorizontalScrollbar);
    if (opening) forget_nav_place();
    keep_nav_row_in_view();
    if (page == PAGE_CONTROLS) {
        controls_page_draw();
    } else if (page == PAGE_QUESTION) {
        pad_back(page_changed, busy_before_frame);
        start_over_question();
    } else {
        pad_back(page_changed, busy_before_frame);
        section_save_states();
        section_cheats();
        section_convenience();
        section_video();
        section_performance();
        section_audio();
        closing_row();
    }
    // The options set the menu's scale and spacing, measured where the window has taken
    // their size (its rows wrap to it), and not in the window's first frame.
    if (page == PAGE_OPTIONS && same_page) {
        if (!compact && !ImGui::IsWindowAppearing()) {
            const ImGuiStyle& style = ImGui::GetStyle();
            g_menu_full_height = ImGui::GetCursorPosY() - style.ItemSpacing.y + style.WindowPadding.y;
        }
        menu_scale_measured(SCREEN_OPTIONS, compact, g_toast_strip > 0);
    }
    if (page == PAGE_OPTIONS && g_frames_on_page > 2) g_options_scroll = ImGui::GetScrollY();
    const ImVec2 size = ImGui::GetWindowSize(), before = g_place[page].last_size;
    keep_menu_place(page, same_page);
    const bool toast_placed = place_toast(ImGui::GetCurrentWindow());
    ImGui::End();
    if (compact) ImGui::PopStyleVar(2);
    return same_page && size.x == before.x && size.y == before.y && current_page() == page && toast_placed;
}

// The toast window while one is due: at the lower left, 12 pixels from the edges, or while
// the menu is open where toast_place found room (wrapped to fit there).
static void draw_toast() {
    if (SDL_GetTicks() >= g_toast_until) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    if (g_open)
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + g_toast_at.x, vp->Pos.y + g_toast_at.y), ImGuiCond_Always);
    else
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + 12, vp->Pos.y + vp->Size.y - 12), ImGuiCond_Always,
                                ImVec2(0, 1));
    ImGui::SetNextWindowBgAlpha(0.75f);
    ImGui::Begin("##toast", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoInputs);
    // In front of the menu, which comes to the front whenever it is used: F5 and F9 work
    // with it open, and their toast must not show through it from behind.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const bool wrap = g_open && g_toast_wrap > 0;
    if (wrap) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + g_toast_wrap);
    ImGui::TextUnformatted(g_toast);
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::End();
}

void ui_set_overlay(bool (*due)(), void (*draw)()) {
    g_overlay_due = draw ? due : nullptr;
    g_overlay_draw = draw;
}

void ui_draw() {
    if (!g_renderer_started) return;
    if (!g_open) {
        // The game's normal frame pays one tick comparison for the menu (and the overlay's
        // question).
        const bool overlay = g_overlay_due && g_overlay_due();
        if (SDL_GetTicks() >= g_toast_until && !overlay) return;
        menu_scale_update(SCREEN_OPTIONS);
        ui_new_frame();
        if (overlay) g_overlay_draw();
        draw_toast();
        end_frame();
        return;
    }

    menu_scale_update(SCREEN_OPTIONS);
    // A frame that draws another page than the frame before (or finds the window's size
    // still following its rows) is drawn again at once, and only the last is shown: the
    // window then shows each page at its own size from its first frame, and the keyboard's
    // and the pad's place on it is there for the next key.
    for (int pass = 0;; pass++) {
        const bool busy = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) || ImGui::IsAnyItemActive();
        ui_new_frame();
        if (pass == 0 && g_close_on_release && !choosing_input_held()) {
            ImGui::EndFrame();
            ui_toggle();
            return ui_draw();  // closed: the toast, if one is due
        }
        const bool settled = menu_window(busy);
        draw_toast();
        if (settled || pass == 3 || !g_open) break;
        ImGui::EndFrame();
    }
    end_frame();
}
