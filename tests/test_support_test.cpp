// The shared helper that runs the machine in tests: it must run what it says it ran.
#include <gtest/gtest-spi.h>

#include "runtime/machine.h"
#include "test_support.h"

namespace {

void start_counting_loop() {
    load_rom_or_fail(test_rom_path("nrom_loop"));
    power_on_default();
    test_frame_calls = 0;
}

TEST(RunMachine, ARunAfterAStopGoesOnFromThere) {
    start_counting_loop();
    test_frame_hook = [] {
        if (test_frame_calls % 3 == 0) nes_cpu_state.quit = 1;
    };
    EXPECT_TRUE(run_machine(10));
    EXPECT_EQ(test_frame_calls, 3u);
    const uint8_t count = nes_bus_state.ram[0x10];
    EXPECT_TRUE(run_machine(10));  // quit is still set from the first stop when it starts
    EXPECT_EQ(test_frame_calls, 6u);
    EXPECT_NE(nes_bus_state.ram[0x10], count);
    test_frame_hook = nullptr;
}

TEST(RunMachine, ARunThatDoesNotStopFailsAtItsCap) {
    start_counting_loop();
    bool stopped = true;
    EXPECT_NONFATAL_FAILURE(stopped = run_machine(5), "still running after 5 frames");
    EXPECT_FALSE(stopped);
    EXPECT_EQ(test_frame_calls, 5u);
}

TEST(RunMachine, AStopAskedForBeforeTheRunEndsItBeforeItsFirstBlock) {
    start_counting_loop();
    const uint16_t pc = nes_cpu_state.pc;
    EXPECT_TRUE(run_machine(5, RUN_WITH_QUIT_SET));
    EXPECT_EQ(test_frame_calls, 0u);
    EXPECT_EQ(nes_cpu_state.pc, pc);
}

}  // namespace
