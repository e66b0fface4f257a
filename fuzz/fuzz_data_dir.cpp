// The data folder of the settings targets: the fuzz target's own scratch folder, in place
// of the ROM module's (which would pull in the whole menu).
#include <string>

#include "fuzz_support.h"
#include "ui/rom.h"

const char* app_data_dir() {
    static const std::string dir = fuzz_dir() + "/";
    return dir.c_str();
}
