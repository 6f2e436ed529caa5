#pragma once
// Hands a benchmark's figure to bench/run: when ORVALET_BENCH_RESULTS names a
// file, one tab-separated line "FIGURE THIS REFERENCE UNIT GOAL" is appended
// to it (format in bench/results.py). Nothing happens otherwise. A reference
// of kNoReference is written as "-": the goal is absolute.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

inline constexpr double kNoReference = NAN;

inline void RecordBenchResult(const std::string& figure, double value, double reference, const char* unit,
                              const char* goal)
{
    const char* path = std::getenv("ORVALET_BENCH_RESULTS");
    if (!path || !*path)
        return;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "a"), &std::fclose);
    if (!file) {
        std::fprintf(stderr, "cannot append to %s\n", path);
        return;
    }
    char ref[32] = "-";
    if (!std::isnan(reference))
        std::snprintf(ref, sizeof ref, "%.6g", reference);
    std::fprintf(file.get(), "%s\t%.6g\t%s\t%s\t%s\n", figure.c_str(), value, ref, unit, goal);
}
