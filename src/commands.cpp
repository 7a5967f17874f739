#include "commands.h"

bool dispatch_command(const shell::App&, shell::Invocation&) {
    return false;
}
