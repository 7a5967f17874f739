#pragma once

// Time from the daemon's write of a pointer event to its delivery to the overlay's page, on the
// in-memory shell, at 60 and at 1,000 events a second; prints one line per rate.
[[nodiscard]] bool bench_pointer_relay();
