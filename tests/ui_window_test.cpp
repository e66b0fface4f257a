// The welcome screen and the menu in a real window (run under a virtual X server): a dropped
// file and file-dialog results handed to rom_picker_run, the welcome window's messages and
// colours, and the menu drawn over the picture. Leaves screenshots in the build folder.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "host/host.h"
#include "host/video.h"
#include "runtime/machine.h"
#include "runtime/run.h"
#include "test_pad.h"
#include "test_support.h"
#include "ui/controls_page.h"
#include "ui/display_page.h"
#include "ui/display_settings.h"
#include "ui/run_status.h"
#include "ui/slot_list.h"
#include "ui/slot_preview.h"
#include "ui/start_over.h"
#include "ui/ui.h"
#include "ui_support.h"

namespace fs = std::filesystem;

namespace {

// The data folder and SDL's runtime folder are private to this run.
const std::string data_home = use_private_folders();

const int WIN_W = 1280, WIN_H = 720;
SDL_Window*& window = G.window;
SDL_Renderer*& renderer = G.renderer;
std::vector<uint8_t> game;  // colour indices of the stand-in game frame

const auto* const environment = menu_window_environment(WIN_W, WIN_H, [] { game = stand_in_frame(); });

// As the host hands them on: the Controls page first.
void handle_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e))
        if (!controls_page_takes_event(&e)) ui_process_event(&e);
}

// One presented game frame as the host draws it (upload, then background, picture and menu
// or toast). With a name, the frame is also saved as a screenshot before it is shown.
void game_frame(const std::string& shot = "") {
    handle_events();
    upload(game.data(), 256, 240);
    draw_window();
    if (!shot.empty()) {
        EXPECT_NE(save_screenshot_png(renderer, shot), "") << SDL_GetError();
    }
    SDL_RenderPresent(renderer);
}

// Auto-sizing windows settle over a few frames (measured, scaled to fit, measured again);
// the last one is the screenshot.
void settled_frames(const std::string& shot) {
    for (int i = 0; i < 8; i++) game_frame();
    game_frame(shot);
}

// One welcome-screen frame, as rom_picker_run draws it.
int welcome_frame(const rom_picker_state& p, const std::string& shot = "") {
    handle_events();
    SDL_SetRenderDrawColor(renderer, 16, 12, 32, 255);
    SDL_RenderClear(renderer);
    int choice = ui_rom_picker(p.msg, p.pending != nullptr, p.warning, p.folder);
    if (!shot.empty()) {
        EXPECT_NE(save_screenshot_png(renderer, shot), "") << SDL_GetError();
    }
    SDL_RenderPresent(renderer);
    return choice;
}

void key_event(SDL_Scancode sc, bool down) { push_key(sc, down); }

SDL_Surface* read_screen() { return SDL_RenderReadPixels(renderer, nullptr); }

uint32_t pixel(SDL_Surface* s, int x, int y) {
    uint8_t r, g, b, a;
    SDL_ReadSurfacePixel(s, x, y, &r, &g, &b, &a);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// How many pixels of the drawn output are within tolerance of the colour.
int count_colour(uint32_t rgb, int tolerance) {
    SDL_Surface* s = read_screen();
    int n = 0;
    for (int y = 0; y < s->h; y++) {
        for (int x = 0; x < s->w; x++) {
            uint32_t p = pixel(s, x, y);
            bool near = true;
            for (int shift : {16, 8, 0})
                near = near && std::abs(int(p >> shift & 0xFF) - int(rgb >> shift & 0xFF)) <= tolerance;
            n += near;
        }
    }
    SDL_DestroySurface(s);
    return n;
}

// The options window lies wholly inside the output and shows all of its rows.
void expect_menu_fits() {
    ImGuiWindow* w = ImGui::FindWindowByName("Velvet Comet - Options");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->ScrollMax.y, 0) << "rows hidden behind a scroll bar";
    EXPECT_EQ(w->ScrollMax.x, 0);
    ImVec2 display = ImGui::GetIO().DisplaySize;
    EXPECT_GE(w->Pos.x, 0);
    EXPECT_GE(w->Pos.y, 0);
    EXPECT_LE(w->Pos.x + w->Size.x, display.x);
    EXPECT_LE(w->Pos.y + w->Size.y, display.y);
}

// Runs fn on SDL's timer thread after ms milliseconds, as a file dialog finishing on its own
// thread would.
struct later {
    std::function<void()> fn;
    static Uint32 run(void* self, SDL_TimerID, Uint32) {
        static_cast<later*>(self)->fn();
        return 0;
    }
};

void push_drop(const std::string& path) {
    static std::string kept;  // the event points at it until it is polled
    kept = path;
    SDL_Event e = {};
    e.type = SDL_EVENT_DROP_FILE;
    e.drop.windowID = SDL_GetWindowID(window);
    e.drop.data = kept.c_str();
    ASSERT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
}

// A build with native code made from the supported ROM (whose PRG CRC-32 the fixtures
// forge), unless a test says otherwise.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        build_facts_set({true, false});
        fs::remove(rom_saved_path());
        fs::remove(g_settings_path);
        ui_config = UI_DEFAULTS;
        ui_config.fullscreen = false;
        ui_cheats_available = true;
        handle_events();
    }
    void TearDown() override {
        if (ui_is_open()) ui_toggle();
        fs::remove(rom_saved_path());
    }
};

}  // namespace

// ---- the welcome screen -------------------------------------------------------------

TEST_F(Window, PickerTakesADropAndTheDialogsResults) {
    std::string text = write_temp_text("readme.txt", "not a ROM");
    std::vector<uint8_t> chosen = make_supported_rom(3, 1);
    std::string chosen_path = write_temp_file("chosen.nes", chosen);

    // The text file is dropped before the first pass and shows its error; a cancelled
    // dialog changes nothing; only the chosen file ends the picker.
    push_drop(text);
    static const char* const cancelled[] = {nullptr};
    static std::string chosen_name;
    chosen_name = chosen_path;
    static const char* chosen_list[2];
    chosen_list[0] = chosen_name.c_str();
    later cancel{[] { dialog_callback(nullptr, cancelled, -1); }};
    later choose{[] { dialog_callback(nullptr, chosen_list, 0); }};
    uint64_t start = SDL_GetTicks();
    SDL_AddTimer(300, later::run, &cancel);
    SDL_AddTimer(600, later::run, &choose);

    char* installed = rom_picker_run(window, renderer);
    uint64_t took = SDL_GetTicks() - start;
    ASSERT_NE(installed, nullptr);
    EXPECT_STREQ(installed, rom_saved_path());
    EXPECT_EQ(read_file(installed), chosen);
    EXPECT_GE(took, 600u);  // neither the drop nor the cancelled dialog ended it
    SDL_free(installed);
}

TEST_F(Window, PickerInstallsADroppedSupportedRom) {
    std::vector<uint8_t> rom = make_supported_rom(4, 2);
    push_drop(write_temp_file("dropped.nes", rom));
    char* installed = rom_picker_run(window, renderer);
    ASSERT_NE(installed, nullptr);
    EXPECT_STREQ(installed, rom_saved_path());
    EXPECT_EQ(read_file(installed), rom);
    SDL_free(installed);
}

// A source build without native code: its welcome screen says what it does with the ROM,
// takes one of any version at once, and says for a while what the next make run does.
TEST_F(Window, WelcomeScreenOfABuildWithoutNativeCode) {
    build_facts_set({false, true});
    rom_picker_state p;
    picker_start(&p);
    for (int i = 0; i < 8; i++) welcome_frame(p);
    welcome_frame(p, "welcome_interpreter");
    picker_end(&p);

    const std::vector<uint8_t> rom = make_ines(2, 1);  // no version this build knows
    push_drop(write_temp_file("any.nes", rom));
    char* installed = rom_picker_run(window, renderer);
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(read_file(installed), rom);
    SDL_free(installed);
    EXPECT_STREQ(ui_toast_text(), run_status_installed(build_facts_now()));
    SDL_Delay(UI_TOAST_MS + 100);
    EXPECT_STRNE(ui_toast_text(), "") << "gone as soon as a short toast";
    ui_toast_for("", 0);
}

TEST_F(Window, PickerEndsWhenTheRomIsCopiedIntoTheDataFolder) {
    std::string source = write_temp_file("by-hand.nes", make_supported_rom(2, 1));
    // A ROM of another version placed there first is not taken.
    fs::copy_file(write_temp_file("other.nes", make_ines(2, 1)), rom_saved_path());
    static std::string from, to;
    from = source;
    to = rom_saved_path();
    later copy{[] { fs::copy_file(from, to, fs::copy_options::overwrite_existing); }};
    uint64_t start = SDL_GetTicks();
    SDL_AddTimer(400, later::run, &copy);
    char* found = rom_picker_run(window, renderer);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, rom_saved_path());
    EXPECT_EQ(read_file(found), read_file(source));
    EXPECT_GE(SDL_GetTicks() - start, 400u);
    SDL_free(found);
}

TEST_F(Window, PickerReturnsNothingWhenTheWindowCloses) {
    SDL_Event quit = {};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_EQ(rom_picker_run(window, renderer), nullptr);
    EXPECT_FALSE(fs::exists(rom_saved_path()));
}

TEST_F(Window, WelcomeScreenMessagesAndColours) {
    rom_picker_state p;
    picker_start(&p);
    for (int i = 0; i < 4; i++) welcome_frame(p);
    welcome_frame(p, "welcome");
    EXPECT_GT(count_colour(0x100C20, 0), WIN_W * 20);  // the background colour shows
    const uint32_t RED = 0xFF7373, AMBER = 0xFFCC4C;
    EXPECT_EQ(count_colour(RED, 8), 0);

    picker_offer(&p, SDL_strdup(write_temp_text("notes.txt", "hello").c_str()));
    for (int i = 0; i < 4; i++) welcome_frame(p);
    welcome_frame(p, "welcome_error");
    EXPECT_GT(count_colour(RED, 8), 50);
    EXPECT_EQ(count_colour(AMBER, 8), 0);

    picker_offer(&p, SDL_strdup(write_temp_file("old.nes", make_ines(2, 1)).c_str()));
    for (int i = 0; i < 4; i++) welcome_frame(p);
    welcome_frame(p, "welcome_other_version");
    EXPECT_GT(count_colour(AMBER, 40), 50);  // small text: few pixels of the pure colour
    EXPECT_EQ(count_colour(RED, 8), 0);
    picker_end(&p);
}

// ---- the menu -----------------------------------------------------------------------

TEST_F(Window, OpeningWritesNothingClosingWritesTheSettings) {
    EXPECT_FALSE(ui_is_open());
    ui_toggle();
    EXPECT_TRUE(ui_is_open());
    game_frame();
    EXPECT_FALSE(fs::exists(g_settings_path));
    ui_config.volume = 45;
    ui_toggle();
    EXPECT_FALSE(ui_is_open());
    ASSERT_TRUE(fs::exists(g_settings_path));
    EXPECT_NE(read_file(g_settings_path).size(), 0u);
    std::vector<uint8_t> text = read_file(g_settings_path);
    EXPECT_NE(std::string(text.begin(), text.end()).find("volume=45\n"), std::string::npos);

    // "Save state" and "Load state" close the menu, write the settings and leave a request.
    fs::remove(g_settings_path);
    ui_toggle();
    ui_request(UI_REQUEST_LOAD);
    EXPECT_FALSE(ui_is_open());
    EXPECT_TRUE(fs::exists(g_settings_path));
    EXPECT_EQ(ui_take_request(), UI_REQUEST_LOAD);
    EXPECT_EQ(ui_take_request(), UI_REQUEST_NONE);
}

TEST_F(Window, MenuDimsThePictureAndFitsTheWindow) {
    char slot1[1200];
    ui_state_path(1, slot1, sizeof slot1);
    write_temp_text("slot", "state");
    fs::copy_file(temp_dir() + "/slot", slot1, fs::copy_options::overwrite_existing);

    game_frame();
    SDL_Surface* closed = read_screen();
    ui_toggle();
    settled_frames("menu_open");
    SDL_Surface* open = read_screen();
    // Outside the options window everything is darkened by black at alpha 150.
    for (auto [x, y] : {std::pair{5, 5}, {WIN_W - 5, WIN_H - 5}, {100, 400}}) {
        uint32_t before = pixel(closed, x, y), after = pixel(open, x, y);
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(int(after >> shift & 0xFF), int(before >> shift & 0xFF) * 105 / 255, 2)
                << x << "," << y;
    }
    SDL_DestroySurface(closed);
    SDL_DestroySurface(open);
    expect_menu_fits();

    // The same in a window of the default size (256 x 240 times 3).
    SDL_SetWindowSize(window, 768, 720);
    SDL_SyncWindow(window);
    settled_frames("menu_open_768x720");
    expect_menu_fits();
    SDL_SetWindowSize(window, WIN_W, WIN_H);
    SDL_SyncWindow(window);
    fs::remove(slot1);
}

TEST_F(Window, CustomImageNoticeAndCompatibilityMode) {
    const uint32_t AMBER = 0xFFCC4C;
    ui_config.bezel = BEZEL_CUSTOM;
    for (const char* name : {"bezel.png", "bezel.jpg", "bezel.jpeg"})
        fs::remove(std::string(app_data_dir()) + name);
    ui_cheats_available = false;
    bezel_reload_custom();
    ui_toggle();
    settled_frames("menu_custom_notice");
    EXPECT_GT(count_colour(AMBER, 40), 50);  // small text: few pixels of the pure colour
    expect_menu_fits();
    ImGuiWindow* menu = ImGui::FindWindowByName("Velvet Comet - Options");
    ASSERT_NE(menu, nullptr);
    const ImVec2 where = menu->Pos, size = menu->Size;
    // The strip left of the picture shows the pattern, in more than one colour.
    auto left_strip = [] {
        SDL_Surface* shot = read_screen();
        std::vector<uint32_t> px;
        for (int y = 0; y < WIN_H; y += 4)
            for (int x = 0; x < 200; x += 4) px.push_back(pixel(shot, x, y));
        SDL_DestroySurface(shot);
        return px;
    };
    std::vector<uint32_t> strip = left_strip();
    EXPECT_NE(std::count(strip.begin(), strip.end(), strip[0]), long(strip.size()));

    // A picture put into the data folder while the notice shows: "Image fit" instead of the
    // notice, the picture behind the menu at once, and the options where they were.
    SDL_Surface* s = SDL_CreateSurface(64, 64, SDL_PIXELFORMAT_XRGB8888);
    SDL_FillSurfaceRect(s, nullptr, 0x204060);
    ASSERT_TRUE(save_surface_png(s, std::string(app_data_dir()) + "bezel.png"));
    SDL_DestroySurface(s);
    settled_frames("menu_custom_found");
    EXPECT_EQ(count_colour(AMBER, 8), 0);
    strip = left_strip();
    EXPECT_EQ(std::count(strip.begin(), strip.end(), strip[0]), long(strip.size()));
    EXPECT_NE(menu->Size.y, size.y) << "the rows did not change";
    EXPECT_EQ(menu->Pos.x, where.x);
    EXPECT_EQ(menu->Pos.y, where.y);
    fs::remove(std::string(app_data_dir()) + "bezel.png");
    bezel_reload_custom();
}

TEST_F(Window, NoImGuiFrameWhileClosedUnlessAToastIsDue) {
    game_frame();
    int frames = ImGui::GetFrameCount();
    game_frame();
    game_frame();
    EXPECT_EQ(ImGui::GetFrameCount(), frames);

    ui_toast("Saved to slot 1");
    settled_frames("toast");
    EXPECT_GT(ImGui::GetFrameCount(), frames);
    ImGuiWindow* toast = ImGui::FindWindowByName("##toast");
    ASSERT_NE(toast, nullptr);
    EXPECT_NEAR(toast->Pos.x, 12, 0.5);
    EXPECT_NEAR(toast->Pos.y + toast->Size.y, WIN_H - 12, 0.5);  // the lower-left corner

    SDL_Delay(UI_TOAST_MS + 50);
    game_frame();
    frames = ImGui::GetFrameCount();
    game_frame();
    EXPECT_EQ(ImGui::GetFrameCount(), frames);
}

// ---- filters ------------------------------------------------------------------------

TEST_F(Window, EachFilterFullScreen) {
    SDL_SetWindowSize(window, 1920, 1080);
    SDL_SyncWindow(window);
    std::vector<uint32_t> first;
    for (int32_t f = 0; f < FILTER_COUNT; f++) {
        ui_config.filter = f;
        const std::string name = std::string("filter_") + FILTER_CHOICES[f].id;
        game_frame(name);
        // The picture itself changes with every filter.
        SDL_Surface* s = read_screen();
        std::vector<uint32_t> picture;
        for (int y = 300; y < 700; y += 3)
            for (int x = 700; x < 1200; x += 3) picture.push_back(pixel(s, x, y));
        SDL_DestroySurface(s);
        if (f == 0) first = picture;
        else EXPECT_NE(picture, first) << name;
    }
    SDL_SetWindowSize(window, WIN_W, WIN_H);
    SDL_SyncWindow(window);
}

// ---- keyboard navigation ------------------------------------------------------------

namespace {

// One key press and release, each followed by a frame, as the menu would get them.
void press(SDL_Scancode sc, int times = 1) {
    for (int i = 0; i < times; i++) {
        for (bool down : {true, false}) {
            key_event(sc, down);
            game_frame();
        }
    }
}

}  // namespace

// The bottom of the options window is the same whatever the cheats and the window size
// rows show, so the keys count from there: End reaches "Resume", and "Filter" is seven
// rows up.
TEST_F(Window, KeyboardReachesFilterBackgroundAndVolume) {
    ui_toggle();
    settled_frames("");
    press(SDL_SCANCODE_END);
    press(SDL_SCANCODE_UP, 8);
    press(SDL_SCANCODE_SPACE);          // opens the Filter list at the current entry
    press(SDL_SCANCODE_DOWN, 3);
    press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(ui_config.filter, 3);

    press(SDL_SCANCODE_DOWN);           // Background: night city, pattern, custom, black
    press(SDL_SCANCODE_SPACE);
    press(SDL_SCANCODE_DOWN);
    press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(ui_config.bezel, BEZEL_PATTERN);

    press(SDL_SCANCODE_DOWN, 4);        // Volume: Space takes hold of the slider
    press(SDL_SCANCODE_SPACE);
    press(SDL_SCANCODE_LEFT, 5);
    press(SDL_SCANCODE_SPACE);          // and lets go of it (Return would type a number)
    EXPECT_EQ(ui_config.volume, 75);
    settled_frames("menu_keyboard");
}

// ---- text size and small windows ----------------------------------------------------

// The welcome window lies inside the output with nothing cut off on either side.
void expect_welcome_fits(const char* size) {
    ImGuiWindow* w = ImGui::FindWindowByName("Welcome");
    ASSERT_NE(w, nullptr);
    ImVec2 display = ImGui::GetIO().DisplaySize;
    EXPECT_EQ(w->ScrollMax.x, 0) << size << ": text runs past the right edge";
    EXPECT_EQ(w->ScrollMax.y, 0) << size << ": rows hidden below";
    EXPECT_GE(w->Pos.y, 0) << size;
    EXPECT_LE(w->Pos.y + w->Size.y, display.y) << size;
}

// The options window lies inside the output, taller than it with a scroll bar, and as wide
// as its rows (which wrap) with nothing cut off at the right.
void expect_menu_scrolls() {
    ImGuiWindow* w = ImGui::FindWindowByName("Velvet Comet - Options");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->ScrollbarY) << "no scroll bar";
    EXPECT_GT(w->ScrollMax.y, 0);
    EXPECT_EQ(w->ScrollMax.x, 0) << "rows cut at the right";
    ImVec2 display = ImGui::GetIO().DisplaySize;
    EXPECT_GE(w->Pos.x, 0);
    EXPECT_GE(w->Pos.y, 0);
    EXPECT_LE(w->Pos.x + w->Size.x, display.x);
    EXPECT_LE(w->Pos.y + w->Size.y, display.y);
}

void set_window_size(int w, int h) {
    SDL_SetWindowSize(window, w, h);
    SDL_SyncWindow(window);
}

// A text size the player chose is the size drawn, also where the options then need more
// than the window's height: they scroll. The automatic size is the largest that fits, down
// to the smallest readable one, below which the options scroll too.
TEST_F(Window, MenuTextFollowsTheTextSizeAndScrollsWhenTaller) {
    struct {
        int w, h;
        int32_t text_size;
        float lo, hi;  // the font scale expected
        bool scrolls;
    } cases[] = {
        {1920, 1080, TEXT_SIZE_AUTO, 1.4f, 1.5f, false},  // 1080p: half as large again as at 720
        {1920, 1080, 100, 1.0f, 1.0f, false},
        {1920, 1080, 125, 16 / 13.0f, 1.25f, false},      // whole pixels of text: 16 of 13
        {1920, 1080, 200, 2.0f, 2.0f, true},                // asked for twice: twice, scrolled
        {768, 720, TEXT_SIZE_AUTO, 0.9f, 1.0f, false},      // the default window: about as asked
        {768, 720, 150, 19 / 13.0f, 1.5f, true},
        {512, 480, TEXT_SIZE_AUTO, 0.6f, 0.8f, false},      // a small window: smaller than asked
        {256, 240, TEXT_SIZE_AUTO, MENU_SCALE_MIN, MENU_SCALE_MIN, true},  // the 1x window
    };
    // As in a build without native code, with its longer words.
    build_facts_set({false, true});
    ui_cheats_available = false;
    ui_toggle();
    for (const auto& c : cases) {
        set_window_size(c.w, c.h);
        display_config.text_size = c.text_size;
        for (int i = 0; i < 8; i++) game_frame();  // measured, scaled, measured again
        settled_frames("menu_" + std::to_string(c.w) + "x" + std::to_string(c.h) + "_text_" +
                       std::to_string(c.text_size));
        std::string size = std::to_string(c.w) + " x " + std::to_string(c.h) + " at " + std::to_string(c.text_size);
        float scale = ImGui::GetStyle().FontScaleDpi;
        EXPECT_GE(scale, c.lo - 0.01f) << size;
        EXPECT_LE(scale, c.hi + 0.01f) << size;
        SCOPED_TRACE(size);
        if (c.scrolls) expect_menu_scrolls();
        else expect_menu_fits();
    }

    // In the 1x window the keyboard reaches the last row: End scrolls down to "Resume".
    press(SDL_SCANCODE_END);
    settled_frames("menu_256x240_end");
    ImGuiWindow* w = ImGui::FindWindowByName("Velvet Comet - Options");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, w->GetID("Resume"));
    EXPECT_GT(w->Scroll.y, 0);
    EXPECT_EQ(w->Scroll.y, w->ScrollMax.y);
    ui_toggle();
    display_config = DISPLAY_DEFAULTS;
    set_window_size(WIN_W, WIN_H);
}

// Wherever the menu was left, scrolled or on another page, it opens at the same place, at
// the top of the options.
TEST_F(Window, MenuOpensAtTheSamePlaceEveryTime) {
    set_window_size(768, 720);
    ui_toggle();
    settled_frames("");
    ImGuiWindow* w = ImGui::FindWindowByName("Velvet Comet - Options");
    ASSERT_NE(w, nullptr);
    const ImVec2 first = w->Pos;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        if (round == 1) {
            controls_page_open();  // another page, of another size
            settled_frames("");
        } else if (round == 2) {
            ui_config.fullscreen = true;  // rows come and go: the window sizes are hidden
            settled_frames("");
        }
        ui_toggle();
        game_frame();
        ui_toggle();
        game_frame();
        EXPECT_EQ(w->Pos.x, first.x);
        EXPECT_EQ(w->Pos.y, first.y);
        settled_frames("");
        EXPECT_EQ(w->Pos.x, first.x);
        EXPECT_EQ(w->Pos.y, first.y);
    }

    // Scrolled down at a larger text size (chosen afresh for it): it opens at the top again,
    // where it stood.
    display_config.text_size = 200;
    for (int i = 0; i < 8; i++) game_frame();
    const ImVec2 large = w->Pos;
    press(SDL_SCANCODE_END);
    ASSERT_GT(w->Scroll.y, 0);
    ui_toggle();
    game_frame();
    ui_toggle();
    game_frame();
    EXPECT_EQ(w->Scroll.y, 0);
    EXPECT_EQ(w->Pos.x, large.x);
    EXPECT_EQ(w->Pos.y, large.y);
    ui_toggle();
    display_config = DISPLAY_DEFAULTS;
    ui_config.fullscreen = false;
    set_window_size(WIN_W, WIN_H);
}

TEST_F(Window, WelcomeScreenFitsSmallWindows) {
    rom_picker_state p;
    picker_start(&p);
    for (auto [w, h] : {std::pair{512, 480}, {384, 360}}) {
        SDL_SetWindowSize(window, w, h);
        SDL_SyncWindow(window);
        for (int i = 0; i < 4; i++) welcome_frame(p);
        welcome_frame(p, "welcome_" + std::to_string(w) + "x" + std::to_string(h));
        expect_welcome_fits((std::to_string(w) + " x " + std::to_string(h)).c_str());
    }
    picker_end(&p);
    SDL_SetWindowSize(window, WIN_W, WIN_H);
    SDL_SyncWindow(window);
}

TEST_F(Window, WindowSizeButtonsKeepTheWindowInsideTheDisplay) {
    SDL_Rect area;
    ASSERT_TRUE(SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(window), &area)) << SDL_GetError();
    ASSERT_LT(area.h, 1200) << "a display this tall leaves nothing to check";
    for (int n : {2, 5}) {
        window_scale_button(window, n);
        SDL_SyncWindow(window);
        int w = 0, h = 0, x = 0, y = 0;
        SDL_GetWindowSize(window, &w, &h);
        SDL_GetWindowPosition(window, &x, &y);
        window_box expected = fit_size(256 * n, 240 * n, area);
        EXPECT_EQ(w, expected.w) << n << "x";
        EXPECT_EQ(h, expected.h) << n << "x";
        EXPECT_GE(y, area.y) << n << "x";
        EXPECT_LE(y + h, area.y + area.h) << n << "x";
    }
    SDL_SetWindowSize(window, WIN_W, WIN_H);
    SDL_SyncWindow(window);
}

// Keys of play pile up in Dear ImGui's queue while the menu is closed (no frame takes
// them): Down twice (slot 3 is below slot 1) and Return would reach "Save state" as soon
// as it opens.
TEST_F(Window, KeysPressedDuringPlayAreNotReplayedIntoTheMenu) {
    ui_config.state_slot = 1;
    ui_toggle();  // the menu remembers its last row: the first one, Slot 1
    settled_frames("");
    press(SDL_SCANCODE_HOME);
    ui_toggle();
    game_frame();
    press(SDL_SCANCODE_DOWN, 2);
    press(SDL_SCANCODE_RETURN);
    press(SDL_SCANCODE_LEFT);
    key_event(SDL_SCANCODE_DOWN, true);  // still held when the menu opens
    game_frame();
    ui_toggle();
    settled_frames("");
    key_event(SDL_SCANCODE_DOWN, false);
    settled_frames("");
    EXPECT_TRUE(ui_is_open());
    EXPECT_EQ(ui_take_request(), UI_REQUEST_NONE);
    EXPECT_EQ(ui_config.state_slot, 1);

    // What is pressed while it is open counts: the same keys now save.
    press(SDL_SCANCODE_HOME);
    press(SDL_SCANCODE_DOWN, 2);
    press(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(ui_is_open());
    EXPECT_EQ(ui_take_request(), UI_REQUEST_SAVE);
}

// Dear ImGui repeats a key held for 0.275 s of frame time; a frame that stalled (a busy
// machine) must not count as the key being held that long.
TEST_F(Window, ATapAcrossAStalledFrameIsOneStep) {
    ui_toggle();
    settled_frames("");
    press(SDL_SCANCODE_END);
    press(SDL_SCANCODE_UP, 3);  // Volume
    press(SDL_SCANCODE_SPACE);
    const int before = ui_config.volume;
    key_event(SDL_SCANCODE_LEFT, true);
    game_frame();
    SDL_Delay(400);
    game_frame();  // the stalled frame, the key still down
    key_event(SDL_SCANCODE_LEFT, false);
    game_frame();
    press(SDL_SCANCODE_SPACE);
    EXPECT_EQ(ui_config.volume, before - 1);
}

// F5 and F9 in the open menu save and load at once, at the safe point where the menu holds
// the game (the slot line shows the new time), not after the menu has closed.
TEST_F(Window, F5InTheOpenMenuSavesAtOnce) {
    load_rom_or_fail(test_rom_path("host_window"));
    power_on_default();
    static std::string slot;
    char path[1200];
    ui_state_path(1, path, sizeof path);
    slot = path;
    fs::remove(slot);
    ui_config.state_slot = 1;
    G.frame_ns = 16639267;
    G.next_deadline_ns = SDL_GetTicksNS() + G.frame_ns;

    // Watches from SDL's timer thread: once the slot file is there, notes whether the menu
    // was still open and ends the run.
    static SDL_AtomicInt saved_while_open, checks;
    SDL_SetAtomicInt(&saved_while_open, -1);
    SDL_SetAtomicInt(&checks, 0);
    auto watch = [](void*, SDL_TimerID, Uint32 interval) -> Uint32 {
        const bool there = fs::exists(slot);
        if (!there && SDL_AddAtomicInt(&checks, 1) < 500) return interval;  // up to 10 s
        SDL_SetAtomicInt(&saved_while_open, there ? int(ui_is_open()) : -1);
        SDL_Event quit = {};
        quit.type = SDL_EVENT_QUIT;
        SDL_PushEvent(&quit);
        return 0;
    };
    ui_toggle();
    key_event(SDL_SCANCODE_F5, true);
    key_event(SDL_SCANCODE_F5, false);
    SDL_AddTimer(20, watch, nullptr);
    nes_run();
    nes_cpu_state.quit = 0;
    EXPECT_EQ(SDL_GetAtomicInt(&saved_while_open), 1) << "no save while the menu was open";
    char label[96];
    ui_slot_label(1, label, sizeof label);
    EXPECT_EQ(std::string(label).find("empty"), std::string::npos) << label;
    fs::remove(slot);
}

// The welcome screen: the keyboard starts on "Choose ROM file...", and F11 switches
// fullscreen there as in the game.
TEST_F(Window, WelcomeScreenFocusAndF11) {
    rom_picker_state p;
    picker_start(&p);
    game_frame();  // another screen first, so that the welcome window appears anew
    for (int i = 0; i < 8; i++) welcome_frame(p);
    int chosen = PICK_NOTHING;
    for (bool down : {true, false}) {
        key_event(SDL_SCANCODE_SPACE, down);
        int choice = welcome_frame(p);
        if (choice != PICK_NOTHING) chosen = choice;
    }
    EXPECT_EQ(chosen, PICK_CHOOSE_FILE);
    picker_end(&p);

    ui_config.fullscreen = false;
    key_event(SDL_SCANCODE_F11, true);
    key_event(SDL_SCANCODE_F11, false);
    SDL_Event quit = {};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_EQ(rom_picker_run(window, renderer), nullptr);
    EXPECT_TRUE(ui_config.fullscreen);
    SDL_SetWindowFullscreen(window, false);
    SDL_SyncWindow(window);
    SDL_SetWindowSize(window, WIN_W, WIN_H);
    SDL_SyncWindow(window);
    handle_events();
}

// ---- slot pictures ------------------------------------------------------------------

namespace {

// A slot file and, beside it, a picture of one colour that belongs to it.
void slot_with_picture(int slot, uint32_t rgb, const std::string& bytes) {
    char state[1200], preview[1200], msg[1400];
    ui_state_path(slot, state, sizeof state);
    write_temp_text("slot_file", bytes);
    fs::copy_file(temp_dir() + "/slot_file", state, fs::copy_options::overwrite_existing);
    static slot_preview picture;
    for (auto& row : picture.rgb)
        for (auto& px : row) px[0] = uint8_t(rgb >> 16), px[1] = uint8_t(rgb >> 8), px[2] = uint8_t(rgb);
    ASSERT_TRUE(slot_file_crc32(state, &picture.state_crc32));
    ASSERT_TRUE(slot_preview_path(state, preview, sizeof preview));
    ASSERT_TRUE(slot_preview_write(preview, picture, msg, sizeof msg)) << msg;
}

}  // namespace

// The slots show their pictures; a slot saved again shows its new picture in the same
// texture.
TEST_F(Window, SlotsShowTheirPictures) {
    const uint32_t RED = 0xE02020, GREEN = 0x20C040;
    slot_with_picture(2, RED, "first");
    ui_toggle();
    settled_frames("menu_slot_pictures");
    SDL_Texture* texture = slot_list_texture(2);
    ASSERT_NE(texture, nullptr);
    EXPECT_GT(count_colour(RED, 2), 1000);
    EXPECT_EQ(slot_list_texture(1), nullptr);  // an empty slot has none

    slot_with_picture(2, GREEN, "second");
    settled_frames("");
    EXPECT_EQ(slot_list_texture(2), texture);
    EXPECT_EQ(count_colour(RED, 2), 0);
    EXPECT_GT(count_colour(GREEN, 2), 1000);
    ui_toggle();
    char state[1200];
    ui_state_path(2, state, sizeof state);
    fs::remove(state);
}

// ---- start over ---------------------------------------------------------------------

// "Start over..." asks first: "Cancel" (where the keyboard starts) goes back to the options
// with nothing done; "Start over" hands the host's start to the next safe point and closes
// the menu.
TEST_F(Window, StartOverAsksFirst) {
    static int starts;
    ui_set_start_over([](void*) { starts++; });
    nes_take_safe_point();
    ui_toggle();
    settled_frames("");
    ImGuiWindow* w = ImGui::FindWindowByName("Velvet Comet - Options");
    ASSERT_NE(w, nullptr);
    press(SDL_SCANCODE_END);  // Resume, the row above it, and its fourth button
    press(SDL_SCANCODE_UP);
    press(SDL_SCANCODE_RIGHT, 3);
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, w->GetID("Start over..."));
    press(SDL_SCANCODE_RETURN);
    settled_frames("menu_start_over");
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, w->GetID("Cancel"));
    press(SDL_SCANCODE_RETURN);
    game_frame();  // the keyboard's place moves over in a frame
    EXPECT_TRUE(ui_is_open());
    EXPECT_EQ(nes_take_safe_point().fn, nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, w->GetID("Start over..."));

    press(SDL_SCANCODE_RETURN);
    settled_frames("");
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, w->GetID("Cancel"));
    press(SDL_SCANCODE_LEFT);
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, w->GetID("Start over"));
    press(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(ui_is_open());
    nes_safe_request r = nes_take_safe_point();
    ASSERT_NE(r.fn, nullptr);
    r.fn(r.user);
    EXPECT_EQ(starts, 1);
    ui_set_start_over(nullptr);
}

// ---- the pad ------------------------------------------------------------------------

// The pad's east button goes back one page when it is let go, so that the game does not
// get the rest of the press: from the options to the game, from the Controls page to the
// options (and no further), and out of an open list without leaving the options.
TEST_F(Window, PadEastButtonGoesBackOnePage) {
    SDL_JoystickID id = attach_test_pad();
    ASSERT_NE(id, 0u) << SDL_GetError();
    SDL_Joystick* stick = SDL_OpenJoystick(id);
    ASSERT_NE(stick, nullptr) << SDL_GetError();
    for (int i = 0; i < 3; i++) game_frame();  // the platform backend opens the pad
    auto east = [&](bool down) {
        SDL_SetJoystickVirtualButton(stick, SDL_GAMEPAD_BUTTON_EAST, down);
        SDL_UpdateJoysticks();
        game_frame();
        game_frame();
    };

    ui_toggle();
    settled_frames("");
    east(true);
    EXPECT_TRUE(ui_is_open()) << "closed on the press";
    east(false);
    EXPECT_FALSE(ui_is_open());

    ui_toggle();
    controls_page_open();
    settled_frames("");
    east(true);
    EXPECT_FALSE(controls_page_is_open());
    east(false);
    EXPECT_TRUE(ui_is_open()) << "one press went back two pages";

    // The Filter list open: B closes the list alone.
    press(SDL_SCANCODE_END);
    press(SDL_SCANCODE_UP, 8);
    press(SDL_SCANCODE_SPACE);
    ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
    east(true);
    east(false);
    EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
    EXPECT_TRUE(ui_is_open());
    east(true);
    east(false);
    EXPECT_FALSE(ui_is_open());

    // The question of "Start over...": B is its "Cancel".
    ui_set_start_over([](void*) {});
    ui_toggle();
    settled_frames("");
    press(SDL_SCANCODE_END);
    press(SDL_SCANCODE_UP);
    press(SDL_SCANCODE_RIGHT, 3);
    press(SDL_SCANCODE_RETURN);
    settled_frames("");
    ImGuiWindow* w = ImGui::FindWindowByName("Velvet Comet - Options");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(ImGui::GetCurrentContext()->NavId, w->GetID("Cancel"));
    east(true);
    east(false);
    settled_frames("");
    EXPECT_TRUE(ui_is_open());
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, w->GetID("Start over..."));
    EXPECT_EQ(nes_take_safe_point().fn, nullptr);
    ui_toggle();
    ui_set_start_over(nullptr);

    SDL_CloseJoystick(stick);
    SDL_DetachVirtualJoystick(id);
    handle_events();
}
