#pragma once
// A test installation of Orvalet6 for the fault tests: a throwaway Quorvel 5
// Server, an HTTP stub standing in for the SMS gateway and for Pushover,
// Orvalet6 run as a process, and a ledger of what the peers received.
//
// Every queued entry carries the text "entry-<n>", n being its place in
// Entries, so each request or mail a peer received names the entry it delivers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HttpStub.h"
#include "QuorvelTestServer.h"
#include "TestSupport.h"

// Queue methods of the stand-in server.
constexpr int kEmail = 0;
constexpr int kSMS = 1;
constexpr int kPushover = 4;

enum class TMessageKind { Phone, Text };

// How far the peers' records reached: arrivals after a mark are "new".
struct TArrivalMark {
    std::size_t StubRequests = 0;
};

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override;

    static TQuorvelTestServer& Server() { return TQuorvelTestServer::Instance(); }

    // The local settings file: the test server, the folders, the Pushover
    // stand-in, and extra "key = value" lines.
    void WriteConf(const std::string& extraLines = {});

    // The service's own settings (active, the chosen channels, templates that
    // hold only the message text) and the accounts the channels use.
    void SaveSettings(bool sms, bool pushover);
    void SaveGateway();
    void SavePushoverKeys();

    // Queues one message for one channel; returns its AutoForwardID.
    int Queue(int method, TMessageKind kind, const std::string& addresses = "+15550100");
    // Queues `count` messages in one go; each one's addresses are the prefix
    // followed by its place in Entries.
    void QueueMany(int method, TMessageKind kind, int count, const std::string& addressPrefix);

    // Orvalet6 as a process with this installation's local settings.
    std::unique_ptr<testsupport::TChildProcess> Start(const std::vector<std::string>& switches);
    int RunOnce();

    // Entries not yet marked as delivered, and every row of the queue table.
    std::set<int> Unmarked();
    int QueueRows();

    TArrivalMark Mark();
    // The entries of the accepted deliveries after the mark, one per delivery.
    std::vector<int> ArrivedSince(const TArrivalMark& mark);
    // Accepted deliveries per entry, from the start.
    std::map<int, int> ArrivalCounts();

    std::string LogFolder() const;
    std::vector<std::string> ActivityLog() const;
    std::vector<std::string> ErrorLog() const;
    std::string ProcessorLog() const;
    // Everything the service wrote, for failure messages.
    std::string AllLogs() const;

    testsupport::TTempDir Dir{"faults"};
    std::string Conf;
    THttpStub Stub;
    std::vector<int> Entries;  // AutoForwardIDs in the order queued

private:
    std::string WriteTemplate(const std::string& name, const std::string& text);
    void QueueRange(int method, TMessageKind kind, int count, const std::string& addresses, bool numbered);
};

bool ContainsLine(const std::vector<std::string>& lines, const std::string& line);
bool ContainsLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix);
// The answer Pushover gives to an accepted notification; the gateway reads it as a success too.
TStubAnswer AcceptedAnswer();
