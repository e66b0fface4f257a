// Resuming where the player left off: the identity of this program and ROM, and the file.
#include "suspend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files.h"
#include "generated/recomp.h"
#include "host.h"
#include "runtime/cart.h"
#include "runtime/file_replace.h"
#include "runtime/ppu.h"
#include "runtime/regular_file.h"
#include "runtime/run.h"
#include "runtime/state.h"
#include "ui/display_settings.h"
#include "ui/ui.h"

#if defined(__GLIBC__)
#include <elf.h>
#include <link.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

// ---- data ---------------------------------------------------------------------------

static const char VERSION[] = VC_VERSION;
// A suspend file is a state and its header; no real one is larger.
static const size_t SUSPEND_FILE_MAX = 4u << 20;

// ---- the program's build ------------------------------------------------------------

#if defined(__GLIBC__)
// The GNU build-id note of the program itself (the linker's hash of what it linked): the
// same for the same build, different for any other.
struct build_note_search {
    uint8_t* out;
    uint32_t size;
};

static int find_build_note(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<build_note_search*>(data);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const uint8_t* at = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
        const uint8_t* end = at + ph.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const uint8_t* name = at + sizeof(ElfW(Nhdr));
            const uint8_t* desc = name + ((note->n_namesz + 3) & ~3u);
            if (desc + note->n_descsz > end) break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                search->size = note->n_descsz < 32 ? note->n_descsz : 32;
                std::memcpy(search->out, desc, search->size);
                return 1;
            }
            at = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    return 1;  // the first object listed is the program; the libraries are not its build
}

static uint32_t program_build_id(uint8_t* out) {
    build_note_search search = {out, 0};
    dl_iterate_phdr(find_build_note, &search);
    return search.size;
}
#elif defined(_WIN32)
// The program file's size and time of writing: another build is another file.
static uint32_t program_build_id(uint8_t* out) {
    wchar_t path[4096];
    WIN32_FILE_ATTRIBUTE_DATA data;
    DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    if (n == 0 || n >= 4096 || !GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return 0;
    std::memcpy(out, &data.nFileSizeLow, 4);
    std::memcpy(out + 4, &data.nFileSizeHigh, 4);
    std::memcpy(out + 8, &data.ftLastWriteTime, 8);
    return 16;
}
#else
static uint32_t program_build_id(uint8_t*) { return 0; }
#endif

// The generated code: the ROM it was made from, its banks, and which of their halves it
// covers.
static uint32_t code_identity() {
    std::vector<uint8_t> bytes;
    auto add = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(v >> (8 * i)));
    };
    add(nes_recomp_prg_crc32);
    add(uint32_t(nes_recomp_bank_count));
    add(nes_recomp_hooks ? 1 : 0);
    for (int32_t i = 0; i < 2 * nes_recomp_bank_count; i++) bytes.push_back(nes_recomp_table[i] ? 1 : 0);
    return nes_crc32(bytes.data(), bytes.size());
}

// ---- interface ----------------------------------------------------------------------

bool suspend_path(char* buf, size_t size) {
    const char* dir = app_data_dir();
    int length = dir ? std::snprintf(buf, size, "%s%s", dir, SUSPEND_NAME) : -1;
    return length >= 0 && size_t(length) < size;
}

suspend_identity suspend_identity_now() {
    suspend_identity id = {};
    std::snprintf(id.version, sizeof id.version, "%s", VERSION);
    static uint8_t build[32];
    static uint32_t build_size = program_build_id(build);  // once: it cannot change
    std::memcpy(id.build_id, build, sizeof build);
    id.build_id_size = build_size;
    id.code_crc32 = code_identity();
    id.prg_crc32 = nes_cart_state.prg_crc32;
    // CHR RAM is part of the state, not of the ROM.
    id.chr_crc32 = nes_cart_state.chr_is_ram ? 0 : nes_crc32(nes_cart_state.chr, nes_cart_state.chr_size);
    return id;
}

bool suspend_write(const char* path, char* msg, size_t size) {
    if (!regular_or_absent(path)) {
        std::snprintf(msg, size, "%s is not a regular file", path);
        return false;
    }
    std::vector<uint8_t> state(nes_state_size());
    nes_state_snapshot(state.data());
    const suspend_image image = {state.data(), state.size(), nes_irq_seen, nes_ppu_frame_count()};
    const std::vector<uint8_t> bytes = suspend_encode(suspend_identity_now(), image);
    nes_file_replace out;
    if (nes_replace_open(&out, path)) {
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out.file) == bytes.size();
        if (nes_replace_commit(&out, path, written)) return true;
    }
    std::snprintf(msg, size, "%s: %s", path, std::strerror(out.error));
    return false;
}

bool suspend_resume(const char* path, char* msg, size_t size) {
    msg[0] = 0;
    bool not_regular = false;
    FILE* f = nes_open_regular(path, "rb", &not_regular);
    if (!f) {
        if (not_regular) std::snprintf(msg, size, "%s is not a regular file", path);
        return false;  // none: a first start, or a start after "resume" was off
    }
    std::vector<uint8_t> bytes(SUSPEND_FILE_MAX + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    suspend_image image = {};
    const suspend_refusal refusal = got > SUSPEND_FILE_MAX ? SUSPEND_NOT_ONE
                                                           : suspend_decode(bytes.data(), got, suspend_identity_now(), &image);
    if (refusal != SUSPEND_OK) {
        std::snprintf(msg, size, "%s: %s", path, suspend_refusal_text(refusal));
        return false;
    }
    char why[256];
    if (!nes_state_return(image.state, image.state_size, image.irq_seen, why, sizeof why)) {
        std::snprintf(msg, size, "%s: %s", path, why);
        return false;
    }
    return true;
}

// ---- at start and at the end ----------------------------------------------------------

bool resume_at_start(bool start_given) {
    char path[1200], msg[1400];
    if (G.headless || start_given || !display_config.resume || !suspend_path(path, sizeof path)) return false;
    if (!suspend_resume(path, msg, sizeof msg)) {
        if (msg[0]) std::fprintf(stderr, "not resumed: %s\n", msg);
        return false;
    }
    std::fprintf(stderr, "resumed at frame %llu from %s\n", (unsigned long long)nes_ppu_frame_count(), path);
    ui_toast_for("Resumed where you left off.\n\"Start over...\" in the menu plays from the start.",
                 UI_START_TOAST_MS);
    return true;
}

void suspend_at_exit() {
    char path[1200], msg[1400];
    if (G.headless || !suspend_path(path, sizeof path)) return;
    if (!display_config.resume) {
        if (is_regular_file(path)) std::remove(path);
        return;
    }
    if (suspend_write(path, msg, sizeof msg))
        std::fprintf(stderr, "kept for the next start at frame %llu: %s\n", (unsigned long long)nes_ppu_frame_count(), path);
    else
        std::fprintf(stderr, "warning: the game was not kept for the next start: %s\n", msg);
}
