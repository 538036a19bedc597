// The timing loop both native benchmarks share: the median over repetitions
// of the time per iteration, with a hook run before each (untimed).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <vector>

inline void require(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(what);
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
