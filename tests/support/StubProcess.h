#pragma once
// A stand-in server written in Python (tests/support/<script>, e.g.
// smtp_server.py): it reports its ports on the first line of its standard
// output and runs until it is stopped (SIGTERM), or until its standard input
// is closed for the servers that read it, or until the test process ends.
//
// The stub launcher of the test run (stub_launcher.py, which ctest starts as
// the fixture stub_launcher) forks the server from a Python process that has
// loaded it already, which spares the interpreter's start and the imports,
// about a quarter CPU-second a server; a test program run on its own finds
// no launcher and starts the server as a program.
#include <sys/types.h>

#include <string>
#include <vector>

class TStubProcess {
public:
    // Starts the server and reads its first line; throws std::runtime_error
    // when it does not start.
    TStubProcess(const std::string& script, const std::vector<std::string>& args);
    ~TStubProcess() { Stop(); }
    TStubProcess(const TStubProcess&) = delete;
    TStubProcess& operator=(const TStubProcess&) = delete;

    const std::string& FirstLine() const { return FFirstLine; }
    // Closes its standard input, sends SIGTERM and waits for its end.
    void Stop();

private:
    bool Launch(const std::string& script, const std::vector<std::string>& args, int in, int out);
    void Spawn(const std::string& script, const std::vector<std::string>& args, int in, int out);

    pid_t FPid = -1;
    bool FChild = true;  // a child of this process (else the launcher's)
    int FStdin = -1;
    std::string FFirstLine;
};
