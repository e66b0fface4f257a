// Fuzzes the scripted-input reader (read_script) and its playback. The host record G is
// defined here because only the input module of the host is linked. After reading, the
// entries must fit the arrays' room, and playing to the end must apply every entry.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "host/host.h"
#include "host/input.h"

host_state G;

static std::string script_path;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    script_path = fuzz_path("script.txt");
    if (seed_dir()) {
        write_seed("example", "# comment\n60 S\n70 -\n300 RA\n120\n5 ZZ\nabc 7\n");
        write_seed("long_line", "10 " + std::string(200, 'A') + "\n-5 UDLR sAB\n" +
                                    std::string(130, '9') + " B\n");
        write_seed("many", [] {
            std::string s;
            for (int i = 0; i < 70; i++) s += std::to_string(i) + " A\n";
            return s;
        }());
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_bytes(script_path, data, size);
    // The arrays keep their room from input to input; only the entries start again.
    G.script_count = 0;
    G.script_pos = 0;
    if (!read_script(script_path.c_str())) std::abort();
    if (G.script_count > script_capacity()) std::abort();
    for (uint64_t i = 0; i < G.script_count; i++) play_script(G.script_frames[i]);
    play_script(INT64_MAX);
    if (G.script_pos != G.script_count) std::abort();
    if (G.script_count && G.buttons != G.script_buttons[G.script_count - 1]) std::abort();
    return 0;
}
