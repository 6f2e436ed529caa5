// The database server stopped, and started again, in the middle of a cycle:
// the cycle reports what failed and goes on, and the next cycle delivers what
// the broken one could not record. Nothing is lost.
#include <algorithm>
#include <chrono>
#include <thread>

#include "InstallationFixture.h"

namespace {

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

TEST_P(DatabaseRestart, TheNextCycleDeliversWhatTheBrokenOneCouldNotRecord)
{
    SaveGateway();
    SavePushoverKeys();
    SaveSettings(false, true, true);
    QueueMany(kSMS, TMessageKind::Phone, 4, "+1555");
    QueueMany(kSMS, TMessageKind::Text, 2, "+1666");
    QueueMany(kPushover, TMessageKind::Phone, 2, "phone-");
    // The second SMS waits at the gateway while the database server goes away.
    Stub.SetAnswers(AcceptedAnswer(), {AcceptedAnswer(), AcceptedAnswer().Held()});

    auto cycle = Start({"--run-once"});
    for (int i = 0; i < 60000 && Stub.Count() < 2 && !cycle->TryWait(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Stub.Count(), 2) << AllLogs();
    Server().Stop();
    if (GetParam().StartBeforeTheCycleEnds)
        Server().Start();
    Stub.Release();
    EXPECT_EQ(cycle->Wait(), 0) << "the cycle had connected";
    if (!GetParam().StartBeforeTheCycleEnds)
        Server().Start();

    // The SMS phone messages sent after the stop could not be marked; the
    // batches after them could not be read.
    const auto activity = ActivityLog();
    const std::string marking = "ERROR (E212): An error occurred when marking queued SMS messages for deletion: ";
    auto markingFailures = [&](const std::vector<std::string>& lines) {
        return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(marking, 0) == 0; });
    };
    EXPECT_EQ(markingFailures(activity), 3) << AllLogs();
    EXPECT_EQ(markingFailures(ErrorLog()), 3);
    EXPECT_TRUE(ContainsLineStartingWith(activity, "ERROR (E406): An error occurred: "));
    EXPECT_TRUE(ContainsLineStartingWith(activity, "ERROR (E502): An error occurred: "));
    EXPECT_TRUE(ContainsLineStartingWith(activity, "ERROR (E211): An error occurred when clearing the message queue: "));
    EXPECT_EQ(Stub.Count(), 4);
    EXPECT_EQ(Unmarked().size(), Entries.size() - 1) << "the first SMS was marked before the stop";

    ASSERT_EQ(RunOnce(), 0) << AllLogs();
    EXPECT_TRUE(Unmarked().empty());
    EXPECT_EQ(QueueRows(), 0);
    const auto arrivals = ArrivalCounts();
    for (std::size_t i = 0; i < Entries.size(); ++i)
        EXPECT_EQ(arrivals.count(Entries[i]) ? arrivals.at(Entries[i]) : 0, i >= 1 && i < 4 ? 2 : 1)
            << "entry " << i << ": the SMS phone messages sent after the stop went out in both cycles";
}

INSTANTIATE_TEST_SUITE_P(Faults, DatabaseRestart, ::testing::ValuesIn(kRestartCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
