// What a slot save, its preview and the game kept at exit cost, headless, on the MMC1
// game fixture after 300 frames: each done 40 times into a folder of the temporary
// folder, median of the wall-clock time (the files are synced to the disk, which is most
// of it) and of the thread's processor time, in milliseconds.
//
//   bench_slot_save [FOLDER]    (FOLDER: where the files go; the temporary folder by default)
//
//   state alone     nes_state_save of the slot file
//   slot save       what F5 does: the state and its preview beside it
//   preview         the difference: the picture shrunk, the slot read back, the preview written
//   keep at exit    the suspend file written at the end of a windowed run
//   resume          the suspend file read, checked and the machine put back
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "host/host.h"
#include "host/slots.h"
#include "host/suspend.h"
#include "runtime/cart.h"
#include "runtime/ppu.h"
#include "runtime/run.h"
#include "runtime/state.h"

namespace {

const int REPEATS = 40;

struct cost {
    double wall_ms, cpu_ms;
};

cost measure(const std::function<void()>& work) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < REPEATS; i++) {
        const auto w0 = std::chrono::steady_clock::now();
        const double c0 = thread_seconds();
        work();
        cpu.push_back((thread_seconds() - c0) * 1e3);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
    }
    return {median(wall), median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = (argc > 1 ? std::string(argv[1]) : std::filesystem::temp_directory_path().string()) +
                               "/bench_slot_save";
    std::filesystem::create_directories(folder);
    char msg[1400];
    const std::string rom = std::string(TEST_ROM_DIR) + "/recomp_game.nes";
    if (!nes_cart_load(rom.c_str(), msg, 256) || !nes_mapper_init(msg, 256)) {
        std::fprintf(stderr, "%s: %s\n", rom.c_str(), msg);
        return 1;
    }
    nes_options_t options{};
    options.interpret = 1;
    options.watch_addr = -1;
    nes_power_on(&options);
    G.headless = true;
    G.max_frames = 300;
    nes_run();
    std::fclose(stderr);  // the saves' messages ("Saved to slot 1") are not the figures

    const std::string slot = folder + "/state1.sav", kept = folder + "/suspend.sav";
    std::snprintf(state_file, sizeof state_file, "%s", slot.c_str());
    const cost state = measure([&] { nes_state_save(slot.c_str(), msg, sizeof msg); });
    const cost save = measure([] { do_save_state(nullptr); });
    const cost keep = measure([&] { suspend_write(kept.c_str(), msg, sizeof msg); });
    const cost resume = measure([&] { suspend_resume(kept.c_str(), msg, sizeof msg); });

    std::printf("slot files in %s, median of %d, milliseconds: wall clock (processor)\n", folder.c_str(), REPEATS);
    std::printf("  state alone   %7.3f (%6.3f)\n", state.wall_ms, state.cpu_ms);
    std::printf("  slot save     %7.3f (%6.3f)\n", save.wall_ms, save.cpu_ms);
    std::printf("  preview       %7.3f (%6.3f)\n", save.wall_ms - state.wall_ms, save.cpu_ms - state.cpu_ms);
    std::printf("  keep at exit  %7.3f (%6.3f)\n", keep.wall_ms, keep.cpu_ms);
    std::printf("  resume        %7.3f (%6.3f)\n", resume.wall_ms, resume.cpu_ms);
    std::filesystem::remove_all(folder);
    return 0;
}
