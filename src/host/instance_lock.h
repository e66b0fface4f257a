// One game per data folder: a windowed run holds an advisory lock on a file in the data
// folder for as long as it lives, so that a second start on the same folder can tell the
// player the game is already running instead of playing beside it (both would write the
// settings, the bindings and the slots over each other's). The system drops the lock when
// the process ends, however it ends: a crash never leaves the folder locked.
#pragma once

#include <cstddef>

// ---- data ---------------------------------------------------------------------------

constexpr char INSTANCE_LOCK_NAME[] = "velvet-comet.lock";

enum instance_lock_result {
    INSTANCE_LOCK_HELD,      // this process holds it now
    INSTANCE_LOCK_TAKEN,     // another process holds it: the game is already running
    INSTANCE_LOCK_MISSING,   // no lock could be made (a read-only folder, say): see the message
};

// ---- interface ----------------------------------------------------------------------

// Takes the lock on INSTANCE_LOCK_NAME in dir (a path ending with a separator), creating
// the file when missing; it is held until the process ends and is not handed to the
// programs the game starts. For INSTANCE_LOCK_MISSING, msg (of size bytes) says why.
instance_lock_result instance_lock_take(const char* dir, char* msg, size_t size);
