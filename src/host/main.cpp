// Placeholder entry point until the command line lands.
#include <cstdio>

int main() {
    std::fputs("usage: velvet-comet [options] [rom.nes]\n", stderr);
    return 2;
}
