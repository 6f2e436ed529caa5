// The database server stopped, and started again, at a random point of a
// 300-message cycle. The delivery ledger knows what went out: the cycle stops
// delivering when it loses its session (and with it the queue's lock), the
// next cycle first marks what was delivered and not yet marked, then sends the
// rest. No message is sent twice and none is lost.
#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "tests/support/InstallationFixture.h"

namespace {

constexpr int kMessages = 300;

struct TRestartCase {
    const char* Name;
    bool StartBeforeTheCycleEnds;  // else the server stays down until the cycle has ended
};

void PrintTo(const TRestartCase& c, std::ostream* os) { *os << c.Name; }

const TRestartCase kRestartCases[] = {
    {"StartedAgainWhileTheCycleRuns", true},
    {"DownUntilTheCycleEnds", false},
};

class DatabaseRestart : public InstallationTest, public ::testing::WithParamInterface<TRestartCase> {};

TEST_P(DatabaseRestart, NoMessageIsSentTwiceAndNoneIsLost)
{
    SaveGateway();
    SaveSettings(false, true, false);
    QueueMany(kSMS, TMessageKind::Phone, kMessages, "+1555");
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("restart point from seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int at = std::uniform_int_distribution<int>(1, kMessages - 1)(random);
    // The request at that point waits at the gateway while the database server goes away.
    std::vector<TStubAnswer> answers(static_cast<std::size_t>(at - 1), AcceptedAnswer());
    answers.push_back(AcceptedAnswer().Held());
    Stub.SetAnswers(AcceptedAnswer(), answers);

    auto cycle = Start({"--run-once"});
    WaitForStubRequests(at, cycle.get());
    ASSERT_EQ(Stub.Count(), at) << AllLogs();
    Server().Stop();
    if (GetParam().StartBeforeTheCycleEnds)
        Server().Start();
    Stub.Release();
    EXPECT_EQ(cycle->Wait(), 0) << "the cycle had connected";
    if (!GetParam().StartBeforeTheCycleEnds)
        Server().Start();
    EXPECT_EQ(Stub.Count(), at) << "nothing more went out once the session was gone\n" << AllLogs();
    EXPECT_TRUE(ContainsLineStartingWith(
        ErrorLog(), "ERROR (E212): An error occurred when marking queued SMS messages for deletion: "));

    for (int run = 0; run < 3 && !Unmarked().empty(); ++run)
        ASSERT_EQ(RunOnce(), 0) << AllLogs();
    EXPECT_TRUE(Unmarked().empty());
    EXPECT_EQ(QueueRows(), 0);
    const auto arrivals = ArrivalCounts();
    int duplicates = 0;
    for (int id : Entries) {
        const int n = arrivals.count(id) ? arrivals.at(id) : 0;
        EXPECT_GE(n, 1) << "entry " << id << " was lost";
        duplicates += std::max(0, n - 1);
    }
    EXPECT_EQ(duplicates, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, DatabaseRestart, ::testing::ValuesIn(kRestartCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
