// The sound across a break: a slot loaded while the sound plays leaves what is queued to
// play out, and the sound after any break fades in from the last sample queued.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/frame.h"
#include "host/host.h"
#include "host/slots.h"
#include "host/sound_join.h"
#include "runtime/run.h"
#include "test_support.h"
#include "ui/settings.h"

namespace {

// The samples of blocks of these sizes, each queued as the frame loop queues them.
std::vector<int16_t> joined(sound_join_state* j, std::vector<int16_t> samples, const std::vector<size_t>& blocks) {
    size_t at = 0;
    for (size_t size : blocks) {
        sound_join_samples(j, samples.data() + at, size);
        at += size;
    }
    return samples;
}

// The largest difference of two neighbouring samples, `last` before the first.
int largest_step(int16_t last, const std::vector<int16_t>& s) {
    int step = std::abs(s[0] - last);
    for (size_t i = 1; i < s.size(); i++) step = std::max(step, std::abs(s[i] - s[i - 1]));
    return step;
}

}  // namespace

TEST(SoundJoin, AfterABreakTheSoundFadesInFromTheLastSampleQueued) {
    struct join_case {
        int16_t before, after;  // the level queued last, and the level of the sound after the break
        std::vector<size_t> blocks;
    } cases[] = {
        {12000, -12000, {400}},
        {-32768, 32767, {400}},                // the whole range
        {3000, 3000, {400}},                   // no step: nothing to fade
        {0, 20000, {1, 1, 50, 94, 254}},       // the fade goes on across blocks
        {-500, 9000, {96, 304}},
    };
    for (const join_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after << ", " << c.blocks.size() << " blocks");
        sound_join_state j = {};
        std::vector<int16_t> first(200, c.before);
        sound_join_samples(&j, first.data(), first.size());
        EXPECT_EQ(first, std::vector<int16_t>(200, c.before)) << "no break: the sound as it is";

        sound_join_break(&j);
        const std::vector<int16_t> s = joined(&j, std::vector<int16_t>(400, c.after), c.blocks);
        sound_join_state whole = {};
        whole.last = c.before;
        sound_join_break(&whole);
        EXPECT_EQ(s, joined(&whole, std::vector<int16_t>(400, c.after), {400})) << "however it is cut into blocks";
        const int step = std::abs(c.after - c.before);
        // From the last level to the new one with no step a listener hears as a click: the
        // largest is about 1.6 % of the jump (a raised cosine over 96 samples).
        EXPECT_LE(largest_step(c.before, s), step / 50 + 1);
        EXPECT_NEAR(s[0], c.before, step / 1000 + 1);
        EXPECT_NEAR(s[SOUND_JOIN_SAMPLES - 1], c.after, step / 1000 + 1);
        for (size_t i = SOUND_JOIN_SAMPLES; i < s.size(); i++) ASSERT_EQ(s[i], c.after) << i;
        for (size_t i = 1; i < SOUND_JOIN_SAMPLES; i++)
            ASSERT_TRUE(c.after >= c.before ? s[i] >= s[i - 1] : s[i] <= s[i - 1]) << i;
        EXPECT_EQ(j.last, c.after);
    }
}

TEST(SoundJoin, SilenceQueuedMakesTheNextSoundFadeInFromZero) {
    sound_join_state j = {};
    std::vector<int16_t> loud(100, -20000);
    sound_join_samples(&j, loud.data(), loud.size());
    sound_join_silence(&j, 0);  // none added: the sound goes on as it is
    std::vector<int16_t> on(100, -20000);
    sound_join_samples(&j, on.data(), on.size());
    EXPECT_EQ(on, std::vector<int16_t>(100, -20000));

    sound_join_silence(&j, 1600);
    std::vector<int16_t> after(200, 16000);
    sound_join_samples(&j, after.data(), after.size());
    EXPECT_LE(largest_step(0, after), 16000 / 50 + 1);
    EXPECT_EQ(after[SOUND_JOIN_SAMPLES], 16000);
}

// F9 while the sound plays: what was queued stays in the queue (cleared, it would leave a
// gap of silence with a click at each end), and the loaded game's sound joins it.
TEST(SoundJoin, LoadingASlotKeepsTheQueuedSoundAndJoinsTheLoadedGamesToIt) {
    load_rom_or_fail(test_rom_path("host_window"));
    power_on_default();
    G.headless = true;  // the slot's messages on standard error
    const SDL_AudioSpec spec = {SDL_AUDIO_S16LE, 1, 48000};
    G.audio_stream = SDL_CreateAudioStream(&spec, &spec);
    ASSERT_NE(G.audio_stream, nullptr) << SDL_GetError();

    std::snprintf(state_file, sizeof state_file, "%s", (temp_dir() + "/join-slot.sav").c_str());
    do_save_state(nullptr);
    sound_join = {};
    std::vector<int16_t> playing(4000, 9000);
    sound_join_samples(&sound_join, playing.data(), playing.size());
    ASSERT_TRUE(SDL_PutAudioStreamData(G.audio_stream, playing.data(), int(playing.size() * 2)));

    do_load_state(nullptr);
    EXPECT_EQ(SDL_GetAudioStreamQueued(G.audio_stream), 8000);
    std::vector<int16_t> loaded(200, -9000);
    sound_join_samples(&sound_join, loaded.data(), loaded.size());
    EXPECT_LE(largest_step(9000, loaded), 18000 / 50 + 1);
    EXPECT_EQ(loaded.back(), -9000);

    SDL_DestroyAudioStream(G.audio_stream);
    G.audio_stream = nullptr;
}

// Where the sound stops (the menu, rewinding, quick skip), the queue ends on a fade to
// silence instead of a step down from its last sample; once is enough.
TEST(SoundJoin, WhereTheSoundStopsItFadesOutToSilence) {
    for (int16_t last : {int16_t(25000), int16_t(-32768), int16_t(1)}) {
        SCOPED_TRACE(last);
        sound_join_state j = {};
        std::vector<int16_t> loud(50, last);
        sound_join_samples(&j, loud.data(), loud.size());
        int16_t tail[SOUND_JOIN_SAMPLES];
        ASSERT_EQ(sound_join_fade_out(&j, tail), SOUND_JOIN_SAMPLES);
        std::vector<int16_t> fade(tail, tail + SOUND_JOIN_SAMPLES);
        EXPECT_LE(largest_step(last, fade), std::abs(last) / 50 + 1);
        EXPECT_LE(std::abs(fade.back()), std::abs(last) / 1000 + 1);
        EXPECT_EQ(sound_join_fade_out(&j, tail), 0u) << "already at silence";
        std::vector<int16_t> again(200, last);
        sound_join_samples(&j, again.data(), again.size());
        EXPECT_LE(largest_step(0, again), std::abs(last) / 50 + 1) << "what follows fades in";
    }
}

// The frame loop's side: sound dropped because it stops ends the queue on the fade;
// fast-forward's dropped frames leave the queue as it is and the next kept frame joins it.
TEST(SoundJoin, DroppedSoundEndsOnAFadeOrJoinsTheNextFrameKept) {
    load_rom_or_fail(test_rom_path("host_window"));
    power_on_default();
    const SDL_AudioSpec spec = {SDL_AUDIO_S16LE, 1, 48000};
    G.audio_stream = SDL_CreateAudioStream(&spec, &spec);
    ASSERT_NE(G.audio_stream, nullptr) << SDL_GetError();
    std::vector<int16_t> playing(1000, 7000);

    sound_join = {};
    sound_join_samples(&sound_join, playing.data(), playing.size());
    SDL_PutAudioStreamData(G.audio_stream, playing.data(), 2000);
    drop_frame_sound();
    EXPECT_EQ(SDL_GetAudioStreamQueued(G.audio_stream), 2000);
    std::vector<int16_t> kept(200, -7000);
    sound_join_samples(&sound_join, kept.data(), kept.size());
    EXPECT_LE(largest_step(7000, kept), 14000 / 50 + 1);

    SDL_ClearAudioStream(G.audio_stream);
    drain_audio();  // the sound stops after `kept`
    const int queued = SDL_GetAudioStreamQueued(G.audio_stream);
    ASSERT_EQ(queued, int(SOUND_JOIN_SAMPLES * 2));
    std::vector<int16_t> tail(SOUND_JOIN_SAMPLES);
    ASSERT_EQ(SDL_GetAudioStreamData(G.audio_stream, tail.data(), queued), queued);
    EXPECT_LE(largest_step(-7000, tail), 7000 / 50 + 1);
    EXPECT_LE(std::abs(tail.back()), 8);
    drain_audio();
    EXPECT_EQ(SDL_GetAudioStreamQueued(G.audio_stream), 0) << "once";

    SDL_DestroyAudioStream(G.audio_stream);
    G.audio_stream = nullptr;
}
