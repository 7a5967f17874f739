#pragma once

#include <malloc.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <iterator>

// What this process holds, for runs that must not grow.

[[nodiscard]] inline std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

// Makes every thread allocate from the one main arena. Call it before any thread starts: with
// arenas per thread, each thread that comes up can add an arena and its bookkeeping, which
// reads as growth that no code of ours allocated.
inline void one_heap_arena() {
    (void)::mallopt(M_ARENA_MAX, 1);
}

// Bytes the allocator has handed out and not had back, over all its arenas.
[[nodiscard]] inline std::size_t heap_in_use() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// True when the process has no child at all, ended or running: none was left unreaped.
[[nodiscard]] inline bool no_child_processes() {
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}
