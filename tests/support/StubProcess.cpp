/*
 * Runs a Python script as a server beside the test and hands its first output line to the caller.
 * The constructor makes one pipe for each direction, asks a launcher for the process through
 * Launch and falls back on Spawn when that returns false, then blocks until the line arrives. Both
 * ways leave the process ID in FPid, and FChild records which of them it was, since Stop() has to
 * wait differently for a process that is not a child.
 */
#include "tests/support/StubProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tests/support/TestSupport.h"

#ifndef ORVALET_SOURCE_DIR
#error "ORVALET_SOURCE_DIR must name the source tree"
#endif

extern char** environ;

namespace {

const std::string kSupportDir = ORVALET_SOURCE_DIR "/tests/support/";

// The first line the server writes; empty when it ends without one.
std::string ReadFirstLine(int fd)
{
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file and read errors return what has come so far, so text without a newline still
        // counts as a first line.
        if (n <= 0 || c == '\n')
            return line;
        line += c;
    }
}

}  // namespace

TStubProcess::TStubProcess(const std::string& script, const std::vector<std::string>& args)
{
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    try {
        // Launch returns false on failure and Spawn throws; neither closes the pipe ends, so the
        // handler below can close all four.
        if (!Launch(script, args, in[0], out[1]))
            Spawn(script, args, in[0], out[1]);
    } catch (...) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            ::close(fd);
        throw;
    }
    ::close(in[0]);
    ::close(out[1]);
    FStdin = in[1];
    // This process has closed its copy of the write end by now; if that stayed open, a server that
    // ends without a line would leave this read waiting forever.
    FFirstLine = ReadFirstLine(out[0]);
    ::close(out[0]);
    // The destructor does not run for an object whose constructor throws, so the process is ended
    // here.
    if (FFirstLine.empty()) {
        Stop();
        throw std::runtime_error(script + " did not start");
    }
}

bool TStubProcess::Launch(const std::string& script, const std::vector<std::string>& args, int in, int out)
{
#ifdef ORVALET_STUB_LAUNCHER
    const int sock = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = ORVALET_STUB_LAUNCHER;  // abstract: a leading NUL
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    // The length counts exactly the NUL and the name, because in an abstract address any further
    // zero bytes would belong to the name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        ::close(sock);
        return false;
    }
    const std::string request =
        nlohmann::json{{"script", script}, {"args", args}, {"cwd", std::filesystem::current_path().string()}}.dump();
    iovec data{const_cast<char*>(request.data()), request.size()};
    // The receiver gets duplicates of these, so the constructor may close its own ends afterwards.
    const int fds[3] = {in, out, STDERR_FILENO};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(header), fds, sizeof fds);
    char answer[64] = {};
    // SOCK_SEQPACKET keeps message boundaries, so one recv takes the answer, and MSG_NOSIGNAL
    // turns a vanished launcher into an error instead of SIGPIPE.
    const bool sent = ::sendmsg(sock, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
                      ::recv(sock, answer, sizeof answer - 1, 0) > 0;
    ::close(sock);
    int pid = 0;
    if (!sent || std::sscanf(answer, "PID %d", &pid) != 1 || pid <= 0)
        return false;
    FPid = pid;
    FChild = false;
    return true;
#else
    (void)script, (void)args, (void)in, (void)out;
    return false;
#endif
}

void TStubProcess::Spawn(const std::string& script, const std::vector<std::string>& args, int in, int out)
{
    std::vector<std::string> command = {"/usr/bin/python3", kSupportDir + script};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of command, which must not change from here until the spawn.
    for (auto& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose close-on-exec, while the original pipe ends vanish in the
    // server.
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    const int rc = ::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        FPid = -1;
        throw std::runtime_error("cannot start " + script);
    }
    FChild = true;
}

void TStubProcess::Stop()
{
    if (FStdin >= 0)
        ::close(FStdin);
    FStdin = -1;
    if (FPid <= 0)
        return;
    ::kill(FPid, SIGTERM);
    // waitpid works only for children; another process is watched for 10 seconds, then killed and
    // watched again.
    if (FChild)
        ::waitpid(FPid, nullptr, 0);
    else if (!testsupport::WaitForExit(FPid, std::chrono::seconds(10))) {
        ::kill(FPid, SIGKILL);
        testsupport::WaitForExit(FPid, std::chrono::seconds(10));
    }
    FPid = -1;
}
