/*
 * Takes the lock file in the private data folder and tells apart three outcomes of the lock call:
 * an error, a lock held elsewhere, and the open descriptor.
 */
#include "instance_lock.h"

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>

#include <os/file_lock.h>
#include <os/paths.h>

#include "daemon_client.h"

std::optional<os::FileDescriptor> hold_instance_lock() {
    const std::filesystem::path folder = data_folder();
    if (!os::create_private_folders(folder)) {
        return std::nullopt;
    }
    std::expected<std::optional<os::FileDescriptor>, std::string> lock =
        os::lock_file(folder / "quillory.lock");
    if (!lock) {
        return std::nullopt;
    }
    // A value holding no descriptor means the call worked but the lock is held.
    if (!*lock) {
        std::fputs("quillory is already running\n", stderr);
        std::fflush(stderr);
        // Nothing has started yet that would need an end of its own.
        std::_Exit(0);
    }
    return std::move(*lock);
}
