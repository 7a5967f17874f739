#pragma once

#include <optional>

#include <os/file_descriptor.h>

// One instance of the program per data folder. Gives the descriptor that holds the data
// folder's lock, to be kept open for the life of the process; a restart hands it on to the new
// instance. When another instance holds the lock, writes "quillory is already running" on
// standard error and ends the process with 0. Where no lock can be had at all (the folder
// cannot be made, or its file system has no locks) the program runs without one.
[[nodiscard]] std::optional<os::FileDescriptor> hold_instance_lock();
