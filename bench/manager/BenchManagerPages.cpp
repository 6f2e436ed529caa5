// How fast the Manager's two big views load: a queue of 10,000 entries (a
// fifth of them with three address lines) into the queue grid, from memory and
// from a throwaway Quorvel 5 Server, and a 50 MB activity log into the log
// viewer. Each figure includes painting the page.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

#include "manager/ActivityLogViewer.h"
#include "manager/ManagerDataModule.h"
#include "manager/ManagerGlobals.h"
#include "tests/support/QuorvelTestServer.h"
#include "manager/MessageQueueModel.h"
#include "manager/MessageQueueView.h"

using namespace manager;

namespace {

// Serves a fixed queue instead of reading the database.
class TQueueSource : public TdmMain {
public:
    // Every fifth entry gets three address lines, 2,000 of 10,000. The number in the third line is
    // padded to three digits: entry 1005 gives 1005 % 1000 = 5 and so "005".
    explicit TQueueSource(int count)
    {
        for (int i = 0; i < count; ++i) {
            TMessageQueue e;
            e.AutoForwardID = 100000 + i;
            e.MessageID = 5000 + i;
            e.MessageType = i % 2 ? QStringLiteral("Phone Message") : QStringLiteral("Text Message");
            e.SendMethod = QStringLiteral("Email");
            e.Subject = QStringLiteral("Call back about order %1").arg(i);
            e.Addresses = i % 5 == 0 ? QStringLiteral("anna.berg@example.com\nsales@example.com\n+44 7700 900%1")
                                           .arg(i % 1000, 3, 10, QLatin1Char('0'))
                                     : QStringLiteral("tom.wright@example.com");
            FQueue.push_back(e);
        }
    }
    // Copies the prepared list on every load, so that copy is part of the reload time.
    void LoadMessageQueue(TMessageQueueList& list) override { list = FQueue; }

private:
    TMessageQueueList FQueue;
};

void BM_QueueGridReload(benchmark::State& state)
{
    TQueueSource source(10000);
    TMessageQueueView view(source);
    view.resize(1102, 640);
    view.show();
    // Handles the events of the first showing before the timing starts.
    QApplication::processEvents();
    for (auto _ : state) {
        view.LoadMessageQueueGrid();
        // repaint paints at once, where update would only schedule it; processEvents then runs
        // what the reload has posted, so this work falls into the same iteration.
        view.repaint();
        QApplication::processEvents();
    }
    // Reports how many rows the model really holds, so a reload that came back short shows up
    // beside its time.
    state.counters["rows"] = view.Model()->rowCount();
}
BENCHMARK(BM_QueueGridReload)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same queue read through the data module from the stand-in server.
void BM_QueueGridReloadFromServer(benchmark::State& state)
{
    TQuorvelTestServer& server = TQuorvelTestServer::Instance();
    server.ResetData();
    server.Sql("INSERT INTO \"Messages\" (\"Kind\", \"Recipients\", \"Subject\") "
               "SELECT 'P', 'Anna Berg', 'Call back about order ' || g FROM generate_series(1, 10000) g");
    // Must follow the insert above, since it makes one queue entry for each row of Messages. IDs
    // divisible by 5 get three addresses separated by line feeds.
    server.Sql("INSERT INTO \"AutoForwardQueue\" (\"MessageID\", \"Method\", \"Addresses\") "
               "SELECT m.\"MessageID\", 0, CASE WHEN m.\"MessageID\" % 5 = 0 "
               "THEN 'anna.berg@example.com' || chr(10) || 'sales@example.com' || chr(10) || 'it@example.com' "
               "ELSE 'tom.wright@example.com' END FROM \"Messages\" m");
    // The address and port go into Global before the connection is opened, because
    // ConnectToDatabase is given only the user and password.
    Global.ServerInfo.ServerIP = server.Host();
    Global.ServerInfo.ServerPort = server.Port();
    const TConnectionParams login = server.LoginParams();
    TdmMain dm;
    if (!dm.ConnectToDatabase(QString::fromStdString(login.User), QString::fromStdString(login.Password))) {
        // Marks the benchmark as failed and returns before the loop, so no time is reported for a
        // grid without data.
        state.SkipWithError("cannot connect to the stand-in server");
        return;
    }
    TMessageQueueView view(dm);
    view.resize(1102, 640);
    view.show();
    QApplication::processEvents();
    for (auto _ : state) {
        view.LoadMessageQueueGrid();
        view.repaint();
        QApplication::processEvents();
    }
    state.counters["rows"] = view.Model()->rowCount();
}
BENCHMARK(BM_QueueGridReloadFromServer)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ActivityLogOpen(benchmark::State& state)
{
    QTemporaryDir dir;
    {
        // The inner block closes the file, and so flushes it, before the viewer opens the folder.
        QFile log(dir.filePath(QStringLiteral("Orvalet2024-05-01.log")));
        log.open(QIODevice::WriteOnly);
        const QByteArray line =
            "2024-05-01  12:00:00  Email sent to anna.berg@example.com for message 5123 (phone message).\r\n";
        QByteArray block;
        // Whole lines are added until the block reaches 1,048,576 bytes, so it ends slightly above
        // that, and 50 blocks make a little over 50 MB without a broken line.
        while (block.size() < (1 << 20))
            block += line;
        for (int i = 0; i < 50; ++i)
            log.write(block);
    }
    TActivityLogViewer viewer;
    viewer.SetLogFolder(dir.path());
    viewer.resize(1102, 640);
    viewer.show();
    QApplication::processEvents();
    for (auto _ : state) {
        viewer.RefreshActivityLog();
        viewer.repaint();
        QApplication::processEvents();
    }
    state.counters["MB"] = 50;
}
BENCHMARK(BM_ActivityLogOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    // Uses the offscreen platform unless the environment names another, so no display is needed.
    // It has to be set before QApplication is constructed, which picks the platform.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Must exist before the benchmarks create their widgets. It takes the Qt options out of argc
    // and argv, and the benchmark library then reads what is left.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
