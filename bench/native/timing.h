// The timing loop both native benchmarks share: the median over repetitions
// of the time per iteration, with a hook run before each (untimed); and the
// untimed loop that instruction counts (valgrind's callgrind) are taken of.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

inline void require(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(what);
}

// Both programs take: [client data bytes] [repetitions] [iterations].
struct Options {
    std::size_t client_data_bytes = 32;
    int repetitions = 7;
    int iterations = 400;
};

inline Options parse_options(int argc, char **argv) {
    Options options;
    if (argc > 1) options.client_data_bytes = std::strtoul(argv[1], nullptr, 10);
    if (argc > 2) options.repetitions = std::atoi(argv[2]);
    if (argc > 3) options.iterations = std::atoi(argv[3]);
    require(options.repetitions > 0 && options.iterations > 0, "repetitions and iterations must be positive");
    return options;
}

// Counting: `<program> count <work> <iterations> [client data bytes]` runs
// the named work that many times and nothing else of note, so that two runs
// of different lengths give the instructions of one iteration.
struct CountOptions {
    std::string work;
    int iterations = 0;
    std::size_t client_data_bytes = 32;
};

inline bool counting(int argc, char **argv) { return argc > 1 && std::string(argv[1]) == "count"; }

inline CountOptions parse_count_options(int argc, char **argv) {
    require(argc >= 4, "count <work> <iterations> [client data bytes]");
    CountOptions options;
    options.work = argv[2];
    options.iterations = std::atoi(argv[3]);
    if (argc > 4) options.client_data_bytes = std::strtoul(argv[4], nullptr, 10);
    require(options.iterations >= 0, "iterations must not be negative");
    return options;
}

template <typename Work, typename Before>
double median_ns(int repetitions, int iterations, Work work, Before before_repetition) {
    std::vector<double> runs;
    std::size_t sink = 0;  // results feed it, so no call is optimised away
    for (int r = 0; r < repetitions; ++r) {
        before_repetition();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < iterations; ++i) sink += work(i);
        const auto stop = std::chrono::steady_clock::now();
        runs.push_back(std::chrono::duration<double, std::nano>(stop - start).count() / iterations);
    }
    require(sink != 0, "the work gave nothing");
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}
