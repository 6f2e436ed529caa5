// How fast the Manager's two big views load: a queue of 10,000 entries (a
// fifth of them with three address lines) into the queue grid, and a 50 MB
// activity log into the log viewer. Each figure includes painting the page.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

#include "ActivityLogViewer.h"
#include "DataModuleMain.h"
#include "MessageQueueModel.h"
#include "MessageQueueView.h"

namespace {

// Serves a fixed queue instead of reading the database.
class TQueueSource : public TdmMain {
public:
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
    QApplication::processEvents();
    for (auto _ : state) {
        view.LoadMessageQueueGrid();
        view.repaint();
        QApplication::processEvents();
    }
    state.counters["rows"] = view.Model()->rowCount();
}
BENCHMARK(BM_QueueGridReload)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ActivityLogOpen(benchmark::State& state)
{
    QTemporaryDir dir;
    {
        QFile log(dir.filePath(QStringLiteral("Orvalet2024-05-01.log")));
        log.open(QIODevice::WriteOnly);
        const QByteArray line =
            "2024-05-01  12:00:00  Email sent to anna.berg@example.com for message 5123 (phone message).\r\n";
        QByteArray block;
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
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
