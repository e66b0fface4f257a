// The menu module's interface, as far as the host uses it so far: the settings record and
// the ROM helpers. The menu overlay itself adds its functions here.
#pragma once

#include "rom.h"
#include "settings.h"
