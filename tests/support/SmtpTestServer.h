#pragma once
// Test helper: runs tests/support/smtp_server.py on 127.0.0.1 and reads back
// the messages it accepted; makes throwaway TLS certificates with openssl.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/StubProcess.h"
#include "tests/support/TestSupport.h"

extern char** environ;

// A self-signed certificate for 127.0.0.1 and localhost, made with openssl. Its
// key is ECDSA P-256, which openssl makes at once (an RSA key takes it a good
// part of a second, for every test that needs a certificate).
struct TTestCertificate {
    std::string CertFile;
    std::string KeyFile;

    static TTestCertificate Make(const testsupport::TTempDir& folder, const std::string& name = "server")
    {
        TTestCertificate c{folder / (name + ".crt"), folder / (name + ".key")};
        std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                              " -subj /CN=127.0.0.1"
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
    std::string Auth{};         // "user:password"
    bool AuthRequired = false;
    std::vector<std::string> Reject{};
    bool NoCramMd5 = false;          // offer AUTH PLAIN and LOGIN only
    bool Stall = false;
    int Port = 0;                    // 0: any free port
    std::vector<std::string> Defer{};  // 451 to the first RCPT TO each of these
    int DropEvery = 0;               // cut every Nth connection ...
    std::string DropAt = "mail";     // ... on MAIL FROM, or after storing the message ("data")
    // "user:file": offer AUTH XOAUTH2 for user with the token the file holds
    // at each login (XOAuth2Attempts() lists the logins).
    std::string XOAuth2{};
};

class TSmtpTestServer {
public:
    explicit TSmtpTestServer(const TSmtpServerOptions& options = {});
    ~TSmtpTestServer() { Stop(); }
    TSmtpTestServer(const TSmtpTestServer&) = delete;
    TSmtpTestServer& operator=(const TSmtpTestServer&) = delete;

    int Port() const { return FPort; }

    // The number of accepted messages (cheaper than Messages()).
    std::size_t Count() const;

    // The accepted messages, oldest first (see smtp_server.py for the fields).
    std::vector<nlohmann::json> Messages() const;

    // Every AUTH XOAUTH2 so far, oldest first: {"user", "token", "accepted"}.
    std::vector<nlohmann::json> XOAuth2Attempts() const;

    void Stop();

private:
    testsupport::TTempDir FMailDir{"smtp"};
    std::optional<TStubProcess> FProcess;
    int FPort = 0;
};
