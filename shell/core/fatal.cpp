/*
 * Writes the message and a newline to stderr, flushes, then ends the process at once with status
 * 1.
 */
#include "shell/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace shell {

void fatal_stop(std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace shell
