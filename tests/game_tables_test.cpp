// The game's cheat, marker and patch tables as the menu, settings and command line see them.
#include <cstring>

#include "generated/game_tables.h"
#include "test_support.h"

namespace {

TEST(GameTables, CheatRowsEndWithAZeroRow) {
    const char* ids[] = {"invincible", "infinite_lives", "infinite_gas", "stage_select"};
    // The loop runs to nes_cheat_count, not to the length of ids, so a new cheat needs its id here
    // at the same position.
    for (int i = 0; i < nes_cheat_count; i++) EXPECT_STREQ(nes_cheat_defs[i].id, ids[i]);
    EXPECT_EQ(nes_cheat_defs[3].choice_count, 7);
    EXPECT_STREQ(nes_cheat_defs[3].choices[6], "The ship (final stage)");
    // Seven choices fill slots 0 to 6; the null in slot 7 ends the list.
    EXPECT_EQ(nes_cheat_defs[3].choices[7], nullptr);
    EXPECT_EQ(nes_cheat_defs[3].values[6], 6);
    // One past the last cheat: the table holds nes_cheat_count + 1 rows.
    const nes_cheat_def& end = nes_cheat_defs[nes_cheat_count];
    EXPECT_EQ(end.id, nullptr);
    EXPECT_EQ(end.name, nullptr);
    EXPECT_EQ(end.choice_count, 0);
}

TEST(GameTables, MarkerIndexIsExactAndCaseSensitive) {
    EXPECT_EQ(nes_marker_index("dialog_wait"), 0);
    EXPECT_EQ(nes_marker_index("map"), 1);
    EXPECT_EQ(nes_marker_index("gameplay"), 2);
    // Differs from "map" only in its capital, yet gives -1 like an unknown name.
    EXPECT_EQ(nes_marker_index("Map"), -1);
    EXPECT_EQ(nes_marker_index("boss"), -1);
}

TEST(GameTables, PatchRowsPointAtTheirCheats) {
    for (int i = 0; i < nes_patch_count; i++) {
        // An index equal to the count would land on the zero row.
        EXPECT_LT(nes_patch_defs[i].cheat, nes_cheat_count);
        EXPECT_LE(nes_patch_defs[i].write_count, 4);
        // The OR is 0 only when both fields are.
        EXPECT_EQ(nes_patch_defs[i].reserved0 | nes_patch_defs[i].reserved1, 0);
    }
    EXPECT_EQ(nes_patch_defs[2].kind, NES_PATCH_SKIP);
    EXPECT_EQ(nes_patch_defs[2].op_cycles, 6);
    EXPECT_EQ(nes_patch_defs[0].write_addr[0], 0x0031);
}

}  // namespace
