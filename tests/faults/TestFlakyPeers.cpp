// Peers that fail part of the time: an SMS gateway and a Pushover API that
// answer 500, drop the connection or stall past the time-out. What they did
// not take stays queued and goes out in the next cycle; nothing is lost and
// nothing that was taken is sent again.
#include "InstallationFixture.h"

namespace {

TStubAnswer Failing(int status) { return TStubAnswer::Text("internal trouble", status); }

class FlakyGateway : public InstallationTest {};

TEST_F(FlakyGateway, WhatThePeerDidNotTakeGoesOutInTheNextCycle)
{
    WriteConf("http_timeout = 1\n");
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
    std::size_t smsErrors = 0;
    for (const auto& line : ErrorLog())
        smsErrors += line.rfind("ERROR (E804): HTTP request to " + Stub.Url("/http/sendmsg"), 0) == 0;
    EXPECT_EQ(smsErrors, refusedSMS.size()) << "each SMS that failed is in the error log";

    ASSERT_EQ(RunOnce(), 0) << AllLogs();
    EXPECT_TRUE(Unmarked().empty());
    EXPECT_EQ(QueueRows(), 0);
    const auto arrivals = ArrivalCounts();
    for (int id : Entries)
        EXPECT_EQ(arrivals.count(id) ? arrivals.at(id) : 0, 1) << "entry " << id << " taken exactly once";
}

}  // namespace
