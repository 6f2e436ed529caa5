#pragma once
// Test helper: runs tests/support/smtp_server.py on 127.0.0.1 and reads back
// the messages it accepted; makes throwaway TLS certificates with openssl.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef ORVALET_SOURCE_DIR
#error "ORVALET_SOURCE_DIR must name the source tree"
#endif

extern char** environ;

// A folder under the system's temporary folder, removed with its contents.
class TTempFolder {
public:
    explicit TTempFolder(const std::string& prefix = "orvalet-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        FPath = pattern;
    }
    ~TTempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

// A self-signed certificate for 127.0.0.1 and localhost, made with openssl.
struct TTestCertificate {
    std::string CertFile;
    std::string KeyFile;

    static TTestCertificate Make(const TTempFolder& folder, const std::string& name = "server")
    {
        TTestCertificate c{folder / (name + ".crt"), folder / (name + ".key")};
        std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                              " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                              c.KeyFile + "' -out '" + c.CertFile + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("openssl could not make a test certificate");
        return c;
    }
};

struct TSmtpServerOptions {
    std::string Tls = "plain";  // plain, starttls, implicit
    const TTestCertificate* Certificate = nullptr;
    std::string Auth;           // "user:password"
    bool AuthRequired = false;
    std::vector<std::string> Reject;
    bool NoCramMd5 = false;          // offer AUTH PLAIN and LOGIN only
    bool Stall = false;
    int Port = 0;                    // 0: any free port
    std::vector<std::string> Defer;  // 451 to the first RCPT TO each of these
    int DropEvery = 0;               // cut every Nth connection ...
    std::string DropAt = "mail";     // ... on MAIL FROM, or after storing the message ("data")
};

class TSmtpTestServer {
public:
    explicit TSmtpTestServer(const TSmtpServerOptions& options = {})
    {
        std::vector<std::string> args = {"/usr/bin/python3", ORVALET_SOURCE_DIR "/tests/support/smtp_server.py",
                                         "--maildir", FMailDir.Path(), "--tls", options.Tls};
        if (options.Certificate)
            args.insert(args.end(), {"--cert", options.Certificate->CertFile, "--key", options.Certificate->KeyFile});
        if (!options.Auth.empty())
            args.insert(args.end(), {"--auth", options.Auth});
        if (options.AuthRequired)
            args.push_back("--auth-required");
        if (options.NoCramMd5)
            args.push_back("--no-cram-md5");
        for (const auto& r : options.Reject)
            args.insert(args.end(), {"--reject", r});
        if (options.Stall)
            args.push_back("--stall");
        if (options.Port)
            args.insert(args.end(), {"--port", std::to_string(options.Port)});
        for (const auto& d : options.Defer)
            args.insert(args.end(), {"--defer", d});
        if (options.DropEvery > 0)
            args.insert(args.end(), {"--drop-every", std::to_string(options.DropEvery), "--drop-at", options.DropAt});
        Start(args);
    }
    ~TSmtpTestServer() { Stop(); }
    TSmtpTestServer(const TSmtpTestServer&) = delete;
    TSmtpTestServer& operator=(const TSmtpTestServer&) = delete;

    int Port() const { return FPort; }

    // The number of accepted messages (cheaper than Messages()).
    std::size_t Count() const
    {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(FMailDir.Path()))
            n += entry.path().extension() == ".json";
        return n;
    }

    // The accepted messages, oldest first (see smtp_server.py for the fields).
    std::vector<nlohmann::json> Messages() const
    {
        std::vector<std::pair<int, nlohmann::json>> found;
        for (const auto& entry : std::filesystem::directory_iterator(FMailDir.Path())) {
            if (entry.path().extension() != ".json")
                continue;
            std::ifstream in(entry.path());
            found.emplace_back(std::stoi(entry.path().stem().string()), nlohmann::json::parse(in));
        }
        std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::vector<nlohmann::json> out;
        for (auto& f : found)
            out.push_back(std::move(f.second));
        return out;
    }

    void Stop()
    {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            int status = 0;
            waitpid(FPid, &status, 0);
            FPid = -1;
        }
    }

private:
    void Start(std::vector<std::string>& args)
    {
        int fromChild[2];
        if (pipe(fromChild) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fromChild[1]);
        if (rc != 0) {
            close(fromChild[0]);
            FPid = -1;
            throw std::runtime_error("cannot start smtp_server.py");
        }
        FILE* out = fdopen(fromChild[0], "r");
        if (!out || fscanf(out, "PORT %d", &FPort) != 1) {
            if (out)
                fclose(out);
            Stop();
            throw std::runtime_error("smtp_server.py did not report its port");
        }
        fclose(out);
    }

    TTempFolder FMailDir{"orvalet-smtp"};
    pid_t FPid = -1;
    int FPort = 0;
};
