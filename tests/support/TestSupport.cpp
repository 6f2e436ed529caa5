/*
 * Lets tests run programs and inspect what they leave behind. TChildProcess sends a program's
 * output to files, which are complete once Wait() or TryWait() has seen its end; RunProgram does
 * the whole sequence in one call. The log readers build on ReadLines and mark malformed lines
 * instead of dropping them, so a comparison with the expected entries shows them. The waiting
 * methods of TNotifySocket share FReceived: WaitFor also finds text that an earlier call took in,
 * whereas the counting methods look only at messages that arrive during the call.
 */
#include "tests/support/TestSupport.h"

#include <limits>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

TTempDir::TTempDir(const std::string& tag)
{
    // mkdtemp replaces the six X in place, so this string is both the pattern and the resulting
    // path; the tag "smtp" gives a folder named "orv-smtp-" and six characters.
    std::string pattern = (fs::temp_directory_path() / ("orv-" + tag + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
}

TTempDir::~TTempDir()
{
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code ec;
    fs::remove_all(FPath, ec);
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void WriteSettingsFile(const std::string& path, const std::string& text)
{
    // The mode is set by chmod after writing, so it also applies to a file that existed before and
    // does not depend on the umask.
    WriteFile(path, text);
    ::chmod(path.c_str(), 0600);
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::string text = ReadFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\r\nb" gives "a" and "<no CRLF>b", with the text kept after the mark. A final CR LF adds
    // no empty line, and a lone LF does not end a line.
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back("<no CRLF>" + text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

namespace {
std::vector<std::string> StripStamps(const std::string& path, const std::regex& stamp)
{
    std::vector<std::string> entries;
    for (const auto& line : ReadLines(path)) {
        std::smatch m;
        // match_continuous ties the stamp to the start of the line. A stamp further on would
        // otherwise match too, and the cut below, which counts from the start, would remove the
        // wrong characters.
        if (std::regex_search(line, m, stamp, std::regex_constants::match_continuous))
            entries.push_back(line.substr(static_cast<std::size_t>(m.length(0))));
        else
            entries.push_back("<bad stamp> " + line);
    }
    return entries;
}
}  // namespace

std::vector<std::string> ActivityEntries(const std::string& path)
{
    static const std::regex stamp(R"(\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d  )");
    return StripStamps(path, stamp);
}

std::vector<std::string> ErrorEntries(const std::string& path)
{
    // The milliseconds follow a third colon: "2024-03-05  14:07:09:123 - text" comes back as
    // "text".
    static const std::regex stamp(R"(\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d:\d{3} - )");
    return StripStamps(path, stamp);
}

bool WaitForExit(pid_t pid, std::chrono::milliseconds limit)
{
    // A pidfd is readable once its process has ended.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return true;  // gone already
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
    ::close(fd);
    return ended;
}

int UnusedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The address still holds port 0, which makes bind pick a free port; getsockname then tells
    // which one. The port is released before the return, so another process may take it later.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string WriteTestConf(const TTempDir& dir)
{
    // The data and run folders are only named in the file, not created here.
    std::string path = dir / "orvalet6.conf";
    WriteFile(path, "# test installation\n"
                    "data_root = " + dir.Path() + "/data\n"
                    "runtime_dir = " + dir.Path() + "/run\n"
                    "server_address = 127.0.0.1\n"
                    "server_port = " + std::to_string(UnusedPort()) + "\n");
    return path;
}

TChildProcess::TChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv,
                             const std::string& outputDir)
{
    // The number is shared by all objects in this test process, so two children with the same
    // output folder write to different files, such as child1.out and child2.out.
    static int counter = 0;
    ++counter;
    FOut = outputDir + "/child" + std::to_string(counter) + ".out";
    FErr = outputDir + "/child" + std::to_string(counter) + ".err";

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // An inherited variable that extraEnv also names is left out, so the child sees one value
        // for it: with TZ in extraEnv, an inherited "TZ=UTC" is dropped.
        if (!extraEnv.count(entry.substr(0, entry.find('='))))
            env.push_back(entry);
    }
    for (const auto& [k, v] : extraEnv)
        env.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // The pointers refer to the strings in env and argv, so neither vector may change before the
    // spawn.
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn does not search PATH, so argv[0] must be a path to the program. It returns the
    // error number itself, which is why rc and not errno goes into the message.
    int rc = posix_spawn(&FPid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

TChildProcess::~TChildProcess()
{
    // Without a status the child has not been reaped, so its process ID still belongs to it and
    // the kill cannot hit another process.
    if (FPid > 0 && !FStatus) {
        ::kill(FPid, SIGKILL);
        Wait();
    }
}

// Once the child has been reaped its process ID may belong to another process.
void TChildProcess::Signal(int sig) const
{
    if (!FStatus)
        ::kill(FPid, sig);
}

int TChildProcess::Wait()
{
    // A child can be reaped only once, so later calls return the status kept from the first time.
    if (FStatus)
        return *FStatus;
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by SIGKILL, signal 9, gives 137.
    FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *FStatus;
}

std::optional<int> TChildProcess::TryWait()
{
    if (FStatus)
        return FStatus;
    int status = 0;
    pid_t done = ::waitpid(FPid, &status, WNOHANG);
    // waitpid gives 0 while the child runs and -1 on an error; both come back as no status.
    if (done != FPid)
        return std::nullopt;
    FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return FStatus;
}

std::string TChildProcess::Stdout() const { return ReadFile(FOut); }
std::string TChildProcess::Stderr() const { return ReadFile(FErr); }

int RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
               const std::string& outputDir, std::string* out, std::string* err)
{
    TChildProcess child(argv, extraEnv, outputDir);
    // The output is read only after the end, when the child can write no more to it. Either
    // pointer may be null.
    int status = child.Wait();
    if (out)
        *out = child.Stdout();
    if (err)
        *err = child.Stderr();
    return status;
}

TNotifySocket::TNotifySocket(const std::string& path) : FPath(path)
{
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // bind creates the socket file and fails when the path exists already.
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot bind the notify socket " + path);
}

TNotifySocket::~TNotifySocket()
{
    ::close(FFd);
    ::unlink(FPath.c_str());
}

namespace {

// Receives messages until `enough` says so or the time is up; how many held the text.
int ReceiveCounting(int fd, std::string& received, const std::string& text, std::chrono::milliseconds during,
                    int enough)
{
    // The end is fixed once, so messages without the text do not extend the wait.
    auto end = std::chrono::steady_clock::now() + during;
    int count = 0;
    while (count < enough) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // recv would block on this socket, so poll waits first, for no longer than the time left.
        // After a timeout or an interruption the loop goes back to the time check.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            continue;
        // Each recv takes one datagram. The added newline keeps messages apart in the record, and
        // a message that holds the text twice counts once.
        std::string message(buffer, static_cast<std::size_t>(n));
        received.append(message).append("\n");
        if (message.find(text) != std::string::npos)
            ++count;
    }
    return count;
}

}  // namespace

int TNotifySocket::CountFor(const std::string& text, std::chrono::milliseconds during)
{
    // The limit is out of reach in practice, so only the time ends the reading.
    return ReceiveCounting(FFd, FReceived, text, during, std::numeric_limits<int>::max());
}

bool TNotifySocket::WaitForCount(const std::string& text, int count, std::chrono::seconds limit)
{
    return ReceiveCounting(FFd, FReceived, text, limit, count) >= count;
}

bool TNotifySocket::WaitFor(const std::string& text, std::chrono::seconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    // The whole record is searched before any waiting, so text received earlier returns true at
    // once.
    while (FReceived.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n > 0)
            FReceived.append(buffer, static_cast<std::size_t>(n)).append("\n");
    }
    return true;
}

}  // namespace testsupport
