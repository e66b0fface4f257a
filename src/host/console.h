// The standard streams of the program where the system does not simply hand them over.
#pragma once

// Windows: the program is built for the GUI subsystem (no console window pops up for a
// windowed start), and such a program starts without standard streams unless they were
// redirected. Started from a console, it writes to that console instead: the usage text,
// errors and --headless output reach it. Both streams are made binary, so that what the
// program writes is byte for byte what it writes elsewhere.
// Other systems: nothing to do.
void console_attach();
