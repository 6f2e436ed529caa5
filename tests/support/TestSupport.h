#pragma once
// Helpers for the service and channel tests: temporary folders, log files read
// back without their time stamps, child processes and a systemd notify socket.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A fresh folder under the temporary folder, removed with its contents.
class TTempDir {
public:
    explicit TTempDir(const std::string& tag);
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// A local settings file: it holds the database credentials, so only its
// owner may read it (the programs refuse one that anyone may read).
void WriteSettingsFile(const std::string& path, const std::string& text);

// The lines of a CR LF file (a line without CR LF is returned as "<no CRLF>").
std::vector<std::string> ReadLines(const std::string& path);

// Activity-log lines without "yyyy-mm-dd  hh:mm:ss  "; a line of another form
// comes back as "<bad stamp> " + line.
std::vector<std::string> ActivityEntries(const std::string& path);
// Error-log lines without "yyyy-mm-dd  hh:mm:ss:zzz - ".
std::vector<std::string> ErrorEntries(const std::string& path);

// A local settings file for a test installation under dir: data_root and
// runtime_dir inside it, and a database address where nothing answers.
std::string WriteTestConf(const TTempDir& dir);

// A TCP port on 127.0.0.1 that nothing listens on right now.
int UnusedPort();

// Waits until a process that need not be this one's child has ended (a
// zombie counts: the kernel has closed its files); false when it still runs
// after `limit`.
bool WaitForExit(pid_t pid, std::chrono::milliseconds limit);

// A child process with its standard output and error in files.
class TChildProcess {
public:
    TChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv,
                  const std::string& outputDir);
    ~TChildProcess();  // kills and reaps a child that is still running
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return FPid; }
    void Signal(int sig) const;
    // Waits for the end; the exit status, or 128 + signal.
    int Wait();
    // The same when the child has ended already; nothing while it runs.
    std::optional<int> TryWait();
    std::string Stdout() const;
    std::string Stderr() const;

private:
    pid_t FPid = -1;
    std::string FOut, FErr;
    std::optional<int> FStatus;
};

// Runs a program to its end; its exit status.
int RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
               const std::string& outputDir, std::string* out = nullptr, std::string* err = nullptr);

// A datagram socket standing in for systemd's notify socket.
class TNotifySocket {
public:
    explicit TNotifySocket(const std::string& path);
    ~TNotifySocket();
    const std::string& Path() const { return FPath; }
    // Waits for a message that contains the text (gives up after the limit,
    // which only keeps a broken program from hanging the test run).
    bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));
    const std::string& Received() const { return FReceived; }
    // Reads for the given time; how many messages arrived that contain the text.
    int CountFor(const std::string& text, std::chrono::milliseconds during);
    // Reads until `count` messages with the text arrived (true) or the limit passed.
    bool WaitForCount(const std::string& text, int count, std::chrono::seconds limit = std::chrono::seconds(60));

private:
    int FFd = -1;
    std::string FPath;
    std::string FReceived;
};

#ifdef ORVALET6_PATH
// Path of the Orvalet6 program built with the tests.
inline std::string Orvalet6Path() { return ORVALET6_PATH; }
#endif

}  // namespace testsupport
