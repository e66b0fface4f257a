// The menu's pieces that need no window: slot labels, the interpolation help, background
// names, "Reset to defaults", the save/load requests and "Quit game".
#include <SDL3/SDL.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "generated/game_tables.h"
#include "runtime/cart.h"
#include "runtime/machine.h"
#include "runtime/state.h"
#include "test_support.h"
#include "ui_support.h"
#include "ui/run_status.h"
#include "ui/slot_list.h"
#include "ui/slot_preview.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

// A namespace-scope constant, so the call runs before the first test starts. The tests below
// delete and overwrite the files that ui_state_path names, so the folders have to be settled by
// then.
const std::string data_home = use_private_folders();

// Copies the text out of the local buffer, so a test can compare it with == after the buffer is
// gone.
std::string slot_label(int slot) {
    char buf[96];
    ui_slot_label(slot, buf, sizeof buf);
    return buf;
}

// refresh and has_mode go in separately because a rate counts only with a mode: 60 Hz with
// has_mode false must read as unknown.
std::string interp_help(float hz, float refresh, bool has_mode) {
    char buf[256];
    ui_interp_help(hz, refresh, has_mode, buf, sizeof buf);
    return buf;
}

// Returns the path by value. Callers use c_str() within the same expression, while the temporary
// string is still alive.
std::string slot_path(int slot) {
    char path[1200];
    ui_state_path(slot, path, sizeof path);
    return path;
}

// The machine saved into a slot, with the picture the host writes beside it.
void save_slot(int slot, bool with_picture) {
    // ASSERT_TRUE returns from this helper only, which is why the helper returns void. The calling
    // test carries on after a failed save, and its own checks then fail on the slot.
    char msg[256];
    ASSERT_TRUE(nes_state_save(slot_path(slot).c_str(), msg, sizeof msg)) << msg;
    if (!with_picture) return;
    static slot_preview picture;
    // The picture is static and keeps its contents between calls, so both checksums are set again
    // on each save. They tie the picture to one ROM and to the exact bytes of one state file.
    picture.rom_crc32 = nes_cart_state.prg_crc32;
    // The checksum is read back from the file on disk, so the state has to be written first.
    ASSERT_TRUE(slot_file_crc32(slot_path(slot).c_str(), &picture.state_crc32));
    char preview[1200], err[1400];
    ASSERT_TRUE(slot_preview_path(slot_path(slot).c_str(), preview, sizeof preview));
    ASSERT_TRUE(slot_preview_write(preview, picture, err, sizeof err)) << err;
}

}  // namespace

// Each slot as its files are: empty, this ROM's with its picture, one whose file changed
// after its picture was made, a file that is no save state; a slot of another ROM is
// marked, also when only the ROM in use changed; a file saved later is seen.
TEST(SlotList, EachSlotShowsWhatItsFilesHold) {
    load_rom_or_fail(test_rom_path("host_window"));
    power_on_default();
    // Removes the state and the picture of each slot, since a picture left behind by an earlier
    // run could belong to a slot expected to have none. Removing a file that does not exist is no
    // error for fs::remove.
    for (int n = 1; n <= SLOT_COUNT; n++) {
        fs::remove(slot_path(n));
        char preview[1200];
        slot_preview_path(slot_path(n).c_str(), preview, sizeof preview);
        fs::remove(preview);
    }
    save_slot(1, true);
    save_slot(3, true);
    // XOR with 0xFF changes the byte whatever it held, so the second state file of slot 3 is sure
    // to differ from the first.
    nes_bus_state.ram[0x10] ^= 0xFF;  // another machine: other bytes under the old picture
    // Without a picture the one from the first save stays on disk, with the checksum of the
    // earlier bytes. Slot 3 must therefore report no picture although a picture file is there.
    save_slot(3, false);
    write_temp_text("junk", "not a save state at all");
    // copy_file without options throws when the target exists, so this relies on the loop above
    // having emptied slot 4.
    fs::copy_file(temp_dir() + "/junk", slot_path(4));

    struct {
        int slot;
        slot_view want;
    } cases[] = {
        {1, {true, true, nes_cart_state.prg_crc32, false, true}},
        {2, {false, false, 0, false, false}},
        {3, {true, true, nes_cart_state.prg_crc32, false, false}},
        {4, {true, false, 0, false, false}},
    };
    for (const auto& c : cases) {
        const slot_view& v = slot_list_view(c.slot);
        EXPECT_EQ(v.exists, c.want.exists) << c.slot;
        EXPECT_EQ(v.is_state, c.want.is_state) << c.slot;
        // The ROM checksum means something only for a real save state; the zeros in the rows for
        // slots 2 and 4 are fillers and are not compared.
        if (v.is_state) {
            EXPECT_EQ(v.rom_crc32, c.want.rom_crc32) << c.slot;
        }
        EXPECT_EQ(v.other_rom, c.want.other_rom) << c.slot;
        EXPECT_EQ(v.has_picture, c.want.has_picture) << c.slot;
    }

    // Flipping the lowest bit always gives a different checksum, and the same XOR further down
    // restores it. No slot file changes here, so the mark has to follow the ROM in use and not
    // just the files.
    nes_cart_state.prg_crc32 ^= 1;  // another ROM in use: the saved slots are marked
    EXPECT_TRUE(slot_list_view(1).other_rom);
    EXPECT_TRUE(slot_list_view(3).other_rom);
    // Slot 4 holds no save state, so there is no ROM it could differ from.
    EXPECT_FALSE(slot_list_view(4).other_rom);
    // Saved while the changed checksum is in use, so slot 2 belongs to that ROM: unmarked now, and
    // marked once the checksum is flipped back.
    save_slot(2, true);
    EXPECT_TRUE(slot_list_view(2).exists);
    EXPECT_FALSE(slot_list_view(2).other_rom);
    EXPECT_TRUE(slot_list_view(2).has_picture);
    nes_cart_state.prg_crc32 ^= 1;
    EXPECT_TRUE(slot_list_view(2).other_rom);
    // Only the state files go; the picture of slot 1 stays, and the slot must still count as
    // empty.
    for (int n = 1; n <= SLOT_COUNT; n++) fs::remove(slot_path(n));
    EXPECT_FALSE(slot_list_view(1).exists);
}

// What the game runs and why, in the words the menu, the cheats section and the welcome
// screen use: a build without native code (the packages, the Windows zip, `make run` before
// a ROM was given) never blames the ROM.
TEST(RunStatus, ModesAndTheirWords) {
    // The first value is native_code, the second source_build.
    const build_facts interpreter_package = {false, false}, interpreter_source = {false, true},
                      native_package = {true, false}, native_source = {true, true};
    // The rows also fix which reason wins. Without native code the mode is RUN_NO_NATIVE_CODE
    // whatever the other two flags say, and a ROM that does not match comes before --interpret:
    // false with true gives RUN_OTHER_VERSION, not RUN_ASKED.
    struct {
        build_facts build;
        bool rom_matches, interpret_only;
        run_mode mode;
        const char* line;
        const char* help;
        const char* cheats;
        const char* welcome;
        const char* installed;
    } cases[] = {
        {native_package, true, false, RUN_NATIVE, "Runs native code made from this ROM.",
         "The game's 6502 program was translated ahead of time into native code from this ROM "
         "(PRG CRC-32 0000ABCD); what the translation could not find runs in the interpreter.",
         "Cheats need the supported ROM version (Europe).", "", ""},
        {native_source, false, false, RUN_OTHER_VERSION,
         "Runs in the interpreter: this ROM isn't the version this build was made from.",
         "This build's native code was made from another ROM (PRG CRC-32 12345678; this one's is "
         "0000ABCD), so the whole game runs in the interpreter: slower, and with cheats disabled. "
         "make run ROM=your-dump.nes builds native code for this one.",
         "Cheats need the supported ROM version (Europe).", "", ""},
        {native_package, false, true, RUN_OTHER_VERSION,
         "Runs in the interpreter: this ROM isn't the version this build was made from.",
         "This build's native code was made from another ROM (PRG CRC-32 12345678; this one's is "
         "0000ABCD), so the whole game runs in the interpreter: slower, and with cheats disabled.",
         "Cheats need the supported ROM version (Europe).", "", ""},
        {native_package, true, true, RUN_ASKED,
         "Runs in the interpreter, as the command line asked (--interpret).",
         "Started with --interpret: the whole game runs in the interpreter, the reference that "
         "the native code is compared with.",
         "Cheats need the supported ROM version (Europe).", "", ""},
        {interpreter_package, false, true, RUN_NO_NATIVE_CODE,
         "Runs in the interpreter: this build has no native code.",
         "This build runs every ROM in the 6502 interpreter. Native code is made from your own "
         "ROM by building the game from its source with it: make run ROM=your-dump.nes, or make "
         "package or make windows with ROM= for packages of your own.",
         "Cheats need a build with native code made from the supported ROM version (Europe).",
         "This build runs every ROM in the interpreter; native code is made from your own ROM by "
         "building the game from its source (make run ROM=your-dump.nes).",
         ""},
        {interpreter_source, true, true, RUN_NO_NATIVE_CODE,
         "Runs in the interpreter: this build has no native code.",
         "This build runs every ROM in the 6502 interpreter. Native code is made from your own "
         "ROM when the game is built with it: the next make run builds it for the ROM installed "
         "in the data folder (make run ROM=your-dump.nes for another one).",
         "Cheats need a build with native code made from the supported ROM version (Europe).",
         "This build runs every ROM in the interpreter. Once your ROM is installed, the next make "
         "run builds native code for it.",
         "ROM installed. It runs in the interpreter now; the next make run builds native code for it."},
    };
    for (const auto& c : cases) {
        const run_mode mode = run_mode_of(c.build, c.rom_matches, c.interpret_only);
        EXPECT_EQ(mode, c.mode) << c.line;
        EXPECT_STREQ(run_status_line(mode), c.line);
        char help[512];
        // The checksum of the ROM in use goes first, the build's second. Both are printed with
        // eight hex digits, so 0xABCD must appear as 0000ABCD.
        run_status_help(mode, c.build, 0xABCD, 0x12345678, help, sizeof help);
        EXPECT_STREQ(help, c.help);
        EXPECT_STREQ(run_status_cheats(mode), c.cheats);
        EXPECT_STREQ(run_status_welcome(c.build), c.welcome);
        EXPECT_STREQ(run_status_installed(c.build), c.installed);
        // None of the words of a build without native code blames the ROM.
        if (!c.build.native_code) {
            // The cast gives all list elements one type; a char array beside const char pointers
            // would not let the compiler deduce the list.
            for (const char* text : {run_status_line(mode), (const char*)help, run_status_welcome(c.build)})
                EXPECT_EQ(std::string(text).find("isn't the version"), std::string::npos) << text;
        }
    }
    // This test program carries no generated code, and runs from the build folder.
    EXPECT_FALSE(build_facts_now().native_code);
    EXPECT_TRUE(build_facts_now().source_build);
}

TEST(Menu, StatePathIsInTheDataFolder) {
    char path[1200];
    int n = ui_state_path(3, path, sizeof path);
    // Nothing is put between folder and file name, so app_data_dir() has to end with its
    // separator.
    EXPECT_EQ(std::string(path), std::string(app_data_dir()) + "state3.sav");
    EXPECT_EQ(n, int(std::strlen(path)));
    // A buffer too small is reported through the length, never silently cut short.
    char tiny[8];
    // Eight bytes hold seven characters and the terminator, so a returned length above 7 tells the
    // caller that the path did not fit.
    EXPECT_GT(ui_state_path(3, tiny, sizeof tiny), int(sizeof tiny) - 1);
}

TEST(Menu, SlotLabelsShowTheLocalModificationTime) {
    char path[1200];
    ui_state_path(2, path, sizeof path);
    fs::remove(path);
    EXPECT_EQ(slot_label(2), "Slot 2  (empty)");

    // One byte of text is no save state, yet the label shows its date: it depends on the file's
    // existence and time, not on its contents.
    write_temp_text("state", "x");
    fs::copy_file(temp_dir() + "/state", path, fs::copy_options::overwrite_existing);
    // 2024-03-05 07:08 local time.
    std::tm local = {};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024.
    local.tm_year = 124;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 8;
    // The label stops at the minute, and the 30 seconds must not round 07:08 up to 07:09.
    local.tm_sec = 30;
    // -1 lets mktime work out whether summer time applies; a fixed value could shift the hour in
    // some time zones.
    local.tm_isdst = -1;
    std::time_t when = std::mktime(&local);
    // The file clock may have another epoch than the system clock, hence the conversion through
    // from_sys.
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                  std::chrono::system_clock::from_time_t(when)));
    EXPECT_EQ(slot_label(2), "Slot 2  (2024-03-05 07:08)");
    fs::remove(path);
}

TEST(Menu, InterpolationHelpNamesTheRatesAndASlowDisplay) {
    const std::string head =
        "Shows a generated frame between every two real ones (60 -> 120 fps) by sliding "
        "sprites and scrolling halfway, for smoother motion. Adds half a frame of delay and can "
        "wobble on some objects. Your display";
    struct {
        float refresh;
        bool has_mode;
        const char* tail;
    } cases[] = {
        {60.0f, true, " runs at 60 Hz, too slow to show it."},
        {120.0f, true, " runs at 120 Hz."},
        {144.0f, true, " runs at 144 Hz."},
        {0.0f, false, "'s refresh rate is unknown."},  // no display mode known
        {0.0f, true, "'s refresh rate is unknown."},   // a mode without a rate
        {60.0f, false, "'s refresh rate is unknown."},
    };
    // Twice 60.0988 is 120.1976. A 120 Hz display passes because that is not above 120 + 1, while
    // 60 Hz fails because it is above 61. The help prints the rates rounded, as 60 and 120.
    for (const auto& c : cases)
        EXPECT_EQ(interp_help(60.0988f, c.refresh, c.has_mode), head + c.tail) << c.refresh;
    // 2 x 50 = 100 is not above 99 + 1.
    EXPECT_EQ(interp_help(50.0f, 99.0f, true).find("too slow"), std::string::npos);
}

// "Sync to display": the game's rate and its multiples, and the display's rate.
TEST(Menu, SyncHelpNamesTheRates) {
    struct {
        float hz, refresh;
        const char* rates;
        const char* display;
    } cases[] = {
        {60.0988f, 144.0f, "60 frames a second or a whole multiple of it (120, 180, 240 Hz)",
         "Your display runs at 144 Hz."},
        {50.007f, 50.0f, "50 frames a second or a whole multiple of it (100, 150, 200 Hz)",
         "Your display runs at 50 Hz."},
        {60.0988f, 0.0f, "60 frames", "Your display does not tell its refresh rate."},
    };
    for (const auto& c : cases) {
        char buf[640];
        ui_sync_help(c.hz, c.refresh, buf, sizeof buf);
        const std::string help = buf;
        // rfind with position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(help.rfind("Shows every game frame for the same number of the display's refreshes", 0), 0u) << help;
        EXPECT_NE(help.find(c.rates), std::string::npos) << help;
        // Compares the end of the text. A help shorter than the expected ending would make the
        // subtraction wrap around and substr throw.
        EXPECT_EQ(help.substr(help.size() - std::strlen(c.display)), c.display) << help;
    }
}

TEST(Menu, BackgroundNames) {
    EXPECT_STREQ(ui_bezel_name(0), "Pattern (built-in)");
    EXPECT_STREQ(ui_bezel_name(1), "Custom image");
    EXPECT_STREQ(ui_bezel_name(2), "Black bars");
    EXPECT_STREQ(ui_bezel_name(3), "Night city (built-in)");
    // Numbers outside the list, above or below, get the name of background 3, which is also the
    // default.
    EXPECT_STREQ(ui_bezel_name(BEZEL_COUNT), "Night city (built-in)");
    EXPECT_STREQ(ui_bezel_name(-1), "Night city (built-in)");
}

TEST(Menu, ResetToDefaultsKeepsOnlyTheSlot) {
    // The values are matched to the fields by position, so a field added in the middle shifts
    // them. The 4 is state_slot, the one value that must survive.
    ui_config = {5, true, 3, false, true, true, 4, 2, 2, true, false};
    // Switches the cheats on first, so the zeros checked at the end show that the reset cleared
    // them.
    std::memset(nes_cheats, 1, nes_cheat_count);
    ui_reset_to_defaults();
    ui_config_t want = UI_DEFAULTS;
    want.state_slot = 4;
    EXPECT_TRUE(ui_config == want);
    // Written out as numbers, because the comparison with UI_DEFAULTS would still pass if a
    // default itself changed.
    EXPECT_EQ(ui_config.volume, 80);
    EXPECT_EQ(ui_config.bezel, 3);
    EXPECT_TRUE(ui_config.remove_slowdown);
    EXPECT_TRUE(ui_config.fullscreen);
    for (int i = 0; i < nes_cheat_count; i++) EXPECT_EQ(nes_cheats[i], 0) << i;
}

TEST(Menu, RequestIsTakenOnce) {
    // Taking a request also clears it, so one press leads to one save. There is room for a single
    // request, not a queue.
    ui_request(UI_REQUEST_SAVE);
    EXPECT_EQ(ui_take_request(), UI_REQUEST_SAVE);
    EXPECT_EQ(ui_take_request(), UI_REQUEST_NONE);
    ui_request(UI_REQUEST_SAVE);
    ui_request(UI_REQUEST_LOAD);  // a second press before the host looked overwrites it
    EXPECT_EQ(ui_take_request(), UI_REQUEST_LOAD);
}

TEST(Menu, WithoutDearImGuiTheMenuStaysClosed) {
    EXPECT_FALSE(ui_available());
    // Toggling has no effect while the menu is unavailable, so callers need not check
    // ui_available() first.
    ui_toggle();
    EXPECT_FALSE(ui_is_open());
    ui_draw();  // draws nothing, touches no ImGui state
    EXPECT_EQ(rom_picker_run(nullptr, nullptr), nullptr);
}

TEST(Menu, QuitGameLogsAndSetsTheQuitFlag) {
    // The flag is shared by the whole program. Clearing it first shows that the 1 comes from
    // ui_quit_game(), and clearing it afterwards keeps later tests from finding a machine told to
    // quit.
    nes_cpu_state.quit = 0;
    ::testing::internal::CaptureStderr();
    ui_quit_game();
    // The captured text must match exactly, so any other output to stderr during the call fails
    // the test.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quit from the menu\n");
    EXPECT_EQ(nes_cpu_state.quit, 1);
    nes_cpu_state.quit = 0;
}
