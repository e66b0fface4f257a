// The suspend file's bytes: the machine as it stood when the game was closed, and what it
// takes to know whether a later start may go on from it: the program that wrote it (its
// version, its build and the generated code it carries) and the ROM it ran. A state file
// alone could not tell: it has no version field, and a version whose records have the same
// lengths would take another version's state. The state itself is a save state's, which
// every build of a version takes alike (native code or the interpreter, Linux or Windows),
// so a file of another build of the same version is resumed.
//
// Layout (little-endian):
//    0   8  magic "VCSUSPD1"
//    8  16  the program's version, NUL-padded
//   24   4  length of the build identity (0-32)
//   28  32  the build identity, zero-padded
//   60   4  the generated code's identity
//   64   4  PRG CRC-32 of the ROM
//   68   4  CRC-32 of its CHR ROM (0 for CHR RAM)
//   72   1  the run loop's view of the interrupt line (nes_irq_seen)
//   73   3  reserved, 0
//   76   8  the frame count the game stood at
//   84   8  length of the state
//   92      the state (a save state's bytes)
//  end-4 4  CRC-32 of every byte before it
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// ---- data ---------------------------------------------------------------------------

struct suspend_identity {
    char version[16];          // NUL-padded
    uint8_t build_id[32];      // zero-padded; build_id_size bytes count
    uint32_t build_id_size;
    uint32_t code_crc32;       // the generated code this program carries
    uint32_t prg_crc32;        // the ROM
    uint32_t chr_crc32;

    bool operator==(const suspend_identity&) const = default;
};

// What a suspend file holds beyond its identity; `state` points into the decoded bytes.
struct suspend_image {
    const uint8_t* state;
    uint64_t state_size;
    uint8_t irq_seen;
    uint64_t frame;
};

constexpr size_t SUSPEND_HEADER_SIZE = 92;

// Why a file is not resumed.
enum suspend_refusal {
    SUSPEND_OK,
    SUSPEND_NOT_ONE,        // no suspend file, or a damaged one
    SUSPEND_OTHER_PROGRAM,  // another version of the game
    SUSPEND_OTHER_ROM,
};

// ---- interface ----------------------------------------------------------------------

// The file for a state and its identity.
std::vector<uint8_t> suspend_encode(const suspend_identity& identity, const suspend_image& image);

// Checks bytes against the identity of this program and ROM; on SUSPEND_OK, image points
// into data. Every other result leaves image as it was.
suspend_refusal suspend_decode(const uint8_t* data, size_t size, const suspend_identity& expected,
                               suspend_image* image);

// The words for a refusal, for the log.
const char* suspend_refusal_text(suspend_refusal refusal);
