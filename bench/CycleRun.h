#pragma once
// One `Orvalet6 --run-once` cycle for the delivery benchmarks, measured three
// ways: wall-clock time, the CPU time of the process (user + system, which a
// busy machine distorts far less than the wall clock) and its peak resident
// memory (ru_maxrss of wait4). BENCH_WRAPPER runs the cycle under a tool, e.g.
// "perf record -g -o /tmp/cycle.perf" or "valgrind --tool=massif"; the
// figures are then the wrapper's.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

struct TCycleRun {
    int ExitStatus = -1;
    double WallMs = 0;
    double CpuMs = 0;
    double PeakRssMB = 0;
};

// Waits for the process `pid`, started at `start`, and measures it.
inline TCycleRun WaitMeasured(pid_t pid, std::chrono::steady_clock::time_point start, const std::string& name)
{
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            throw std::runtime_error("cannot wait for " + name);
    TCycleRun run;
    run.WallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    run.CpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    run.PeakRssMB = usage.ru_maxrss / 1024.0;
    run.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline TCycleRun RunOnceMeasured(const std::string& orvalet6, const std::string& conf)
{
    const char* wrapper = std::getenv("BENCH_WRAPPER");
    const std::string command = "ORVALET_CONF='" + conf + "' exec " + (wrapper ? wrapper : "") + " '" + orvalet6 +
                                "' --run-once >/dev/null 2>&1";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        throw std::runtime_error("cannot start " + orvalet6);
    return WaitMeasured(pid, start, orvalet6);
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}
