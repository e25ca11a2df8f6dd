// The end of every benchmark program's main(), once the program has made the Qt
// application its benchmarks need: runs what the command line names (with the program's
// own allocator policy), and refuses flags it does not know rather than running everything.
#pragma once

#include <benchmark/benchmark.h>

#include "application/core/memory/allocator_policy.h"

namespace ostrel::bench {

inline int runBenchmarks(int& argc, char** argv) {
    // As the program itself runs.
    keepFreedMemoryForReuse();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace ostrel::bench
