// The usual benchmark main, with the log lowered to warnings so that start-up lines of
// the modules under test do not drown the figures.
#pragma once
#include <benchmark/benchmark.h>

#include "log.h"

#define CW_BENCHMARK_MAIN_QUIET()                    \
    int main(int argc, char** argv) {                \
        log_set_level(LOG_WARN);                     \
        benchmark::Initialize(&argc, argv);          \
        benchmark::RunSpecifiedBenchmarks();         \
        benchmark::Shutdown();                       \
        return 0;                                    \
    }
