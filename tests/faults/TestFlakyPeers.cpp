// Peers that fail part of the time: an SMS gateway and a Pushover API that
// answer 500, drop the connection or stall past the time-out. What they did
// not take stays queued and goes out once its back-off (a second here) is
// over; nothing is lost and nothing that was taken is sent again.
#include <algorithm>
#include <chrono>
#include <thread>

#include "common/BwActivityLogs.h"
#include "tests/support/InstallationFixture.h"

namespace {

TStubAnswer Failing(int status) { return TStubAnswer::Text("internal trouble", status); }

class FlakyGateway : public InstallationTest {};

TEST_F(FlakyGateway, WhatThePeerDidNotTakeGoesOutInTheNextCycle)
{
    WriteConf("http_timeout = 1\nretry_initial_delay = 1\nretry_max_delay = 1\n");
    SaveGateway();
    SavePushoverKeys();
    SaveSettings(false, true, true);
    QueueMany(kSMS, TMessageKind::Phone, 8, "+1555");
    QueueMany(kPushover, TMessageKind::Phone, 4, "phone-");
    QueueMany(kPushover, TMessageKind::Text, 4, "phone-");
    const TStubAnswer ok = AcceptedAnswer();
    // Answers in the order the requests come (libcurl sends a request once
    // more on a fresh connection when a reused one was dropped).
    Stub.SetAnswers(ok, {ok, Failing(500), ok, TStubAnswer::Stalled(), ok, TStubAnswer::Dropped(), Failing(503), ok,
                         ok, Failing(500), TStubAnswer::Stalled(), ok, TStubAnswer::Dropped(), ok, Failing(502), ok,
                         TStubAnswer::Dropped(), ok});

    ASSERT_EQ(RunOnce(), 0) << AllLogs();

    const auto taken = ArrivalCounts();
    std::set<int> refused, refusedSMS;
    for (std::size_t i = 0; i < Entries.size(); ++i) {
        if (taken.count(Entries[i]))
            continue;
        refused.insert(Entries[i]);
        if (i < 8)
            refusedSMS.insert(Entries[i]);
    }
    ASSERT_GE(refusedSMS.size(), 2u) << "the gateway refused some";
    ASSERT_GE(refused.size() - refusedSMS.size(), 2u) << "Pushover refused some";
    EXPECT_EQ(Unmarked(), refused) << "exactly the entries the peers did not take stay queued\n" << AllLogs();
    // A peer that stalls past the time-out is down for the rest of the
    // cycle: its channel's remaining entries wait without a request, with
    // one line; each SMS request that failed is in the error log.
    std::set<int> requestedSMS;
    for (const auto& [key, n] : RecipientRequests())
        if (std::find(Entries.begin(), Entries.begin() + 8, key.first) != Entries.begin() + 8)
            requestedSMS.insert(key.first);
    std::size_t smsErrors = 0, smsDown = 0;
    for (const auto& line : ErrorLog()) {
        smsErrors += line.rfind("ERROR (E804): HTTP request to " + Stub.Url("/http/sendmsg"), 0) == 0;
        smsDown += line.rfind("SMS: the peer could not be reached or did not answer", 0) == 0;
    }
    std::size_t failedRequests = 0;
    for (int id : refusedSMS)
        failedRequests += requestedSMS.count(id);
    EXPECT_EQ(smsErrors, failedRequests) << "each SMS request that failed is in the error log";
    EXPECT_EQ(smsDown, 1u) << AllLogs();

    for (int cycle = 0; cycle < 5 && !Unmarked().empty(); ++cycle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        ASSERT_EQ(RunOnce(), 0) << AllLogs();
    }
    EXPECT_TRUE(Unmarked().empty());
    EXPECT_EQ(QueueRows(), 0);
    const auto arrivals = ArrivalCounts();
    for (int id : Entries)
        EXPECT_EQ(arrivals.count(id) ? arrivals.at(id) : 0, 1) << "entry " << id << " taken exactly once";
}

}  // namespace

namespace {

// A mail server that cuts one connection in ten, greylists two recipients and
// refuses one outright; later a sound one takes its place.
struct TSmtpFault {
    const char* Name;
    std::string DropAt;     // where the cut comes
    bool ExactlyOnce;       // a cut after the message was stored may repeat it
};

void PrintTo(const TSmtpFault& f, std::ostream* os) { *os << f.Name; }

const TSmtpFault kSmtpFaults[] = {
    {"CutOnMailFrom", "mail", true},
    {"CutAfterTheMessage", "data", false},
};

class FlakyMailServer : public InstallationTest, public ::testing::WithParamInterface<TSmtpFault> {};

TEST_P(FlakyMailServer, WhatDidNotGoThroughStaysQueuedUntilItDoes)
{
    TSmtpServerOptions options;
    options.DropEvery = 10;
    options.DropAt = GetParam().DropAt;
    options.Defer = {"to3@example.test", "to17@example.test"};
    options.Reject = {"to5@example.test"};
    StartSmtp(options);
    WriteConf("retry_initial_delay = 1\nretry_max_delay = 1\n");
    SaveSettings(true, false, false);
    QueueMany(kEmail, TMessageKind::Phone, 20, "to");
    QueueMany(kEmail, TMessageKind::Text, 10, "to");

    ASSERT_EQ(RunOnce(), 0) << AllLogs();
    const std::set<int> afterFirst = Unmarked();
    EXPECT_TRUE(afterFirst.count(Entries[3]) && afterFirst.count(Entries[17])) << "greylisted";
    EXPECT_GE(afterFirst.size(), 5u) << "three cut connections and the refused recipient too";
    for (int run = 0; run < 3 && Unmarked().size() > 1; ++run) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        ASSERT_EQ(RunOnce(), 0) << AllLogs();
    }
    EXPECT_EQ(Unmarked(), std::set<int>{Entries[5]}) << "only the refused recipient's entry is left\n" << AllLogs();
    const std::string activity = testsupport::ReadFile(DataFolder() + "/Logs/Orvalet" + FormatLogDate() + ".log");
    EXPECT_NE(activity.find("to5@example.test"), std::string::npos) << "the refusal is in the log";

    // The refused recipient is held (one E900 line), never asked again; its
    // entry stays queued, so nothing is lost, even with a sound server.
    StartSmtp();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(RunOnce(), 0) << AllLogs();
    EXPECT_EQ(Unmarked(), std::set<int>{Entries[5]});
    EXPECT_EQ(HeldLines(ActivityLog()).size(), 1u) << AllLogs();
    const auto arrivals = ArrivalCounts();
    int repeated = 0;
    for (int id : Entries) {
        const int n = arrivals.count(id) ? arrivals.at(id) : 0;
        if (id == Entries[5]) {
            EXPECT_EQ(n, 0) << "held";
            continue;
        }
        EXPECT_GE(n, 1) << "entry " << id << " arrived";
        EXPECT_LE(n, GetParam().ExactlyOnce ? 1 : 2) << "entry " << id;
        repeated += n > 1;
    }
    if (!GetParam().ExactlyOnce) {
        EXPECT_GE(repeated, 1) << "a message stored before the cut goes out again: at least once, never lost";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FlakyMailServer, ::testing::ValuesIn(kSmtpFaults),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
