/*
 * Prints the program name, version and release date when any argument is exactly --version, so the
 * caller can return before other work.
 */
#include "platform/core/Version.h"

#include <cstdio>
#include <cstring>

namespace kv {

bool printVersionIfAsked(int argc, char *argv[], const char *program)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s (%s)\n", program, kVersion, kReleaseDate);
            return true;
        }
    }
    return false;
}

} // namespace kv
