#pragma once

// call_daemon against a loopback peer, side by side with libcurl; prints one line.
[[nodiscard]] bool bench_call_daemon();
