#pragma once
// A test installation of Orvalet6 with every peer on 127.0.0.1: a throwaway
// Quorvel 5 Server, an HTTP stub standing in for the SMS gateway and for
// Pushover, an SMTP server (started on request), Orvalet6 run as a process,
// and a ledger of what the peers took.
//
// Entries queued with Queue/QueueMany carry the text "entry-<n>", n being
// their place in Entries, so each request or mail a peer took names the entry
// it delivers.
//
// Build: link orvalet_test_installation (which defines ORVALET6_PATH) and
// require the fixture quorvel_server.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/HttpStub.h"
#include "tests/support/QuorvelTestServer.h"
#include "tests/support/SmtpTestServer.h"
#include "tests/support/TestSupport.h"

#ifndef ORVALET6_PATH
#error "ORVALET6_PATH must name the Orvalet6 program"
#endif

// Queue methods of the stand-in server.
constexpr int kEmail = 0;
constexpr int kSMS = 1;
constexpr int kPushover = 4;

enum class TMessageKind { Phone, Text };

// How far the peers' records reached: arrivals after a mark are "new".
struct TArrivalMark {
    std::size_t StubRequests = 0;
    std::size_t Mails = 0;
};

class InstallationTest : public ::testing::Test {
protected:
    void SetUp() override;

    static TQuorvelTestServer& Server() { return TQuorvelTestServer::Instance(); }

    // The local settings file: the test server, the folders, the Pushover
    // stand-in, and extra "key = value" lines.
    void WriteConf(const std::string& extraLines = {});

    // The service's own settings (active, the chosen channels, the templates
    // and subject rule below) and the accounts the channels use.
    void SaveSettings(bool email, bool sms, bool pushover);
    std::string PhoneTemplate = "<message>";  // bytes of every channel's phone-message template
    std::string TextTemplate = "<message>";   // and of its text-message template
    int EmailSubjectFormat = 1;               // 1: the custom subject "Forwarded"; 0: the message's
    void SaveGateway();
    void SavePushoverKeys();
    // Plain SMTP to Smtp, no login, sender reception@example.test.
    void SaveEmailAccount();

    // Starts an SMTP server (a running one is stopped; what it took stays in
    // the ledger) and saves the email account pointing at it.
    void StartSmtp(const TSmtpServerOptions& options = {});

    // Queues one message for one channel; returns its AutoForwardID.
    int Queue(int method, TMessageKind kind, const std::string& addresses);
    // Queues `count` messages in one go; each one's addresses are the prefix
    // followed by its place in Entries (for email: prefix + n + "@example.test").
    void QueueMany(int method, TMessageKind kind, int count, const std::string& addressPrefix);

    // Orvalet6 as a process with this installation's local settings.
    std::unique_ptr<testsupport::TChildProcess> Start(const std::vector<std::string>& switches,
                                                      std::map<std::string, std::string> extraEnv = {});
    int RunOnce();

    // Entries not yet marked as delivered, and every row of the queue table.
    std::set<int> Unmarked();
    int QueueRows();

    TArrivalMark Mark();
    // Requests and mails the peers received after the mark, taken or not
    // (quick: for waiting on a cycle's progress).
    int ReceivedSince(const TArrivalMark& mark);
    // The entries of the deliveries the peers took after the mark, one per delivery.
    std::vector<int> ArrivedSince(const TArrivalMark& mark);
    // Deliveries per entry, from the start.
    std::map<int, int> ArrivalCounts();
    // Deliveries per entry and recipient, from the start: the gateway's "to",
    // Pushover's "device", each recipient a mail server took.
    std::map<std::pair<int, std::string>, int> RecipientArrivals();
    // Requests the HTTP stub received per entry and recipient, taken or not.
    std::map<std::pair<int, std::string>, int> RecipientRequests();
    // The mails the SMTP servers took, oldest first.
    std::vector<nlohmann::json> Mails() const;

    std::string DataFolder() const;
    std::vector<std::string> ActivityLog() const;
    std::vector<std::string> ErrorLog() const;
    // The "ERROR (E900): ..." lines of a log.
    static std::vector<std::string> HeldLines(const std::vector<std::string>& log);
    std::string ProcessorLog() const;
    // Everything the service wrote, for failure messages.
    std::string AllLogs() const;

    std::string WriteTemplate(const std::string& name, const std::string& text);

    // Waits until the HTTP stub has received `count` requests (or the
    // process, when given, ended; at most a minute). Looks every 10 ms: each
    // look is a request to the stub's control port.
    void WaitForStubRequests(int count, testsupport::TChildProcess* process = nullptr);

    testsupport::TTempDir Dir{"install"};
    std::string Conf;
    THttpStub Stub;
    std::unique_ptr<TSmtpTestServer> Smtp;
    std::vector<int> Entries;  // AutoForwardIDs in the order queued

private:
    void QueueRange(int method, TMessageKind kind, int count, const std::string& addresses, bool numbered);

    std::vector<nlohmann::json> FRetiredMails;  // taken by SMTP servers stopped since
};

bool ContainsLine(const std::vector<std::string>& lines, const std::string& line);
// The decoded value of one field of an HTML-form body; empty when absent.
std::string FormField(const std::string& body, const std::string& name);
bool ContainsLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix);
// The answer Pushover gives to an accepted notification; the gateway takes it as a success too.
TStubAnswer AcceptedAnswer();
