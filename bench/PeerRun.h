#pragma once
// A peer program of a delivery benchmark (a tool an administrator might use
// instead), run to its end and measured like a cycle (CycleRun.h): wall-clock
// and CPU time. Its standard input comes from a file (or /dev/null), its
// output goes to /dev/null. Throws when it cannot be run or does not exit 0.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/CycleRun.h"

inline TCycleRun RunPeerMeasured(const std::vector<std::string>& argv, const std::string& input = "/dev/null")
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    const TCycleRun run = WaitMeasured(pid, start, argv[0]);
    if (run.ExitStatus != 0)
        throw std::runtime_error(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed (exit status " +
                                 std::to_string(run.ExitStatus) + ")");
    return run;
}

// Whether the peer can be run here: the program is there and, for a Python
// module, it imports.
inline bool PeerAvailable(const std::string& program, const std::string& pythonModule = {})
{
    if (::access(program.c_str(), X_OK) != 0)
        return false;
    if (pythonModule.empty())
        return true;
    try {
        RunPeerMeasured({program, "-c", "import " + pythonModule});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
