// Orvalet6 killed with SIGKILL at random points of a 300-message cycle, again
// and again, then left to run. Nothing may be lost, and a kill may cost at
// most the one message in flight: handed to its peer but not yet recorded in
// the delivery ledger. Entries that went out and are not yet marked in the
// queue (marks go in groups) are known to the ledger, so the next cycle marks
// them without sending them again.
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "common/DeliveryLedger.h"
#include "tests/support/InstallationFixture.h"

namespace {

constexpr int kKills = 5;
constexpr auto kRunLimit = std::chrono::seconds(120);  // only keeps a hung run from hanging the suite

// What a cycle has to deliver: 300 messages in one or several batches.
struct TWorkload {
    const char* Name;
    std::vector<std::pair<int, TMessageKind>> Batches;  // 300 messages shared out evenly
};

void PrintTo(const TWorkload& w, std::ostream* os) { *os << w.Name; }

const TWorkload kWorkloads[] = {
    {"OneEmailBatch", {{kEmail, TMessageKind::Phone}}},
    {"OneSMSBatch", {{kSMS, TMessageKind::Phone}}},
    {"EveryChannel",
     {{kEmail, TMessageKind::Phone},
      {kEmail, TMessageKind::Text},
      {kSMS, TMessageKind::Phone},
      {kSMS, TMessageKind::Text},
      {kPushover, TMessageKind::Phone},
      {kPushover, TMessageKind::Text}}},
};

class KilledService : public InstallationTest, public ::testing::WithParamInterface<TWorkload> {
protected:
    // Starts a cycle and kills it once `deliveries` new arrivals were seen (or
    // lets it end when it delivers fewer). Returns the entries in flight at
    // the kill: arrived, not marked in the queue and not recorded as
    // delivered in the ledger; the only ones that may arrive again.
    std::set<int> RunAndKill(int deliveries)
    {
        const std::set<int> markedBefore = Marked();
        const TArrivalMark mark = Mark();
        auto child = Start({"--run-once"});
        const auto limit = std::chrono::steady_clock::now() + kRunLimit;
        while (!child->TryWait() && ReceivedSince(mark) < deliveries && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        child->Signal(SIGKILL);
        child->Wait();

        const std::set<int> unmarked = Unmarked();
        const std::set<int> recorded = RecordedAsDelivered();
        std::set<int> inFlight;
        for (int id : ArrivedSince(mark)) {
            EXPECT_FALSE(markedBefore.count(id)) << "entry " << id << " was marked as delivered, yet sent again";
            if (unmarked.count(id) && !recorded.count(id))
                inFlight.insert(id);
        }
        EXPECT_LE(inFlight.size(), 1u) << "entries sent but not recorded at the kill";
        return inFlight;
    }

    // Entries whose every recipient the delivery ledger records as delivered.
    std::set<int> RecordedAsDelivered() const
    {
        TDeliveryLedger ledger(TDeliveryLedger::PathIn(DataFolder()));
        std::set<int> ids;
        for (const auto& [key, state] : ledger.EntryStates())
            if (state.Recipients > 0 && state.Delivered == state.Recipients)
                ids.insert(static_cast<int>(key.second));
        return ids;
    }

    std::set<int> Marked()
    {
        std::set<int> all(Entries.begin(), Entries.end());
        for (int id : Unmarked())
            all.erase(id);
        return all;
    }
};

TEST_P(KilledService, NothingIsLostAndOnlyEntriesInFlightArriveTwice)
{
    StartSmtp();
    SaveGateway();
    SavePushoverKeys();
    SaveSettings(true, true, true);
    const auto& batches = GetParam().Batches;
    for (const auto& [method, kind] : batches)
        QueueMany(method, kind, 300 / static_cast<int>(batches.size()),
                  method == kEmail ? "to" : method == kSMS ? "+1555" : "phone-");

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("kill points from seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<std::set<int>> inFlight;
    for (int kill = 0; kill < kKills; ++kill) {
        const int waiting = static_cast<int>(Unmarked().size());
        if (waiting == 0)
            break;
        inFlight.push_back(RunAndKill(std::uniform_int_distribution<int>(1, waiting)(random)));
    }

    ASSERT_EQ(RunOnce(), 0) << AllLogs();
    EXPECT_TRUE(Unmarked().empty()) << "every entry is delivered after the undisturbed cycle";
    const std::map<int, int> arrivals = ArrivalCounts();
    int duplicates = 0;
    for (int id : Entries) {
        auto found = arrivals.find(id);
        ASSERT_NE(found, arrivals.end()) << "entry " << id << " never arrived";
        int kills = 0;
        for (const auto& caught : inFlight)
            kills += static_cast<int>(caught.count(id));
        EXPECT_LE(found->second - 1, kills) << "entry " << id << " arrived " << found->second
                                            << " times but was in flight at " << kills << " kills";
        duplicates += found->second - 1;
    }
    EXPECT_LE(duplicates, static_cast<int>(inFlight.size())) << "at most the message in flight at each kill";
    RecordProperty("duplicates", duplicates);
}

INSTANTIATE_TEST_SUITE_P(Faults, KilledService, ::testing::ValuesIn(kWorkloads),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
