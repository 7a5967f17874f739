// The figures the program must reach, one line each; see bench/RESULTS.md.
#include <cstdio>

#include "call_daemon_bench.h"
#include "pointer_relay_bench.h"

int main() {
    bool ok = bench_call_daemon();
    ok = bench_pointer_relay() && ok;
    return ok ? 0 : 1;
}
