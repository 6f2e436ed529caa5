// The Manager with a real Orvalet6 running in the foreground: the status pane
// has the service's own answer, and Send Now makes it run a cycle and says
// what came of it.
#include <gtest/gtest.h>

#include <QTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include "common/LocalSettings.h"
#include "tests/support/ManagerTestSupport.h"
#include "manager/MessageDialogs.h"
#include "tests/support/QuorvelTestServer.h"
#include "manager/ServiceControl.h"

using namespace manager;

namespace {

// The macro is a string literal that the compiler joins with the rest, so the path points into the
// build folder. The service has to be built before this test runs.
const QString kServiceProgram = ORVALET_BINARY_DIR "/service/Orvalet6";

// Gives an empty string if the file cannot be opened, so the search for the log line then fails.
QString ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// Orvalet6 in the foreground with the test's local settings file.
class TRunningService {
public:
    // Writes the configuration, starts the service and returns once its socket appears, so the
    // caller can contact it straight away. Throws if the file cannot be written or the program
    // does not start.
    TRunningService(const TManagerTestEnvironment& env, const std::string& settings)
    {
        const QString conf = env.Path() + "/orvalet6.conf";
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write " + conf.toStdString());
        file.write(QByteArray::fromStdString(settings));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);  // it holds credentials
        // Flushes the settings to disk before the service reads them.
        file.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ORVALET_CONF", conf);
        // Keeps the service from sending its notices to a systemd that may be running the tests
        // themselves.
        environment.remove("NOTIFY_SOCKET");
        FProcess.setProcessEnvironment(environment);
        FProcess.setProcessChannelMode(QProcess::ForwardedChannels);
        FProcess.start(kServiceProgram, {});
        if (!FProcess.waitForStarted())
            throw std::runtime_error("cannot start Orvalet6");
        // Ready once its command-channel socket is there.
        const QDir sockets(env.RuntimeDir() + "/O6");
        // Waits up to 400 times 50 ms, or 20 seconds. QDir::System is needed because Qt lists
        // sockets as system files. A service that has ended stops the wait early.
        for (int i = 0; i < 400 && sockets.entryList(QDir::System | QDir::Files).isEmpty(); ++i) {
            if (FProcess.state() != QProcess::Running)
                throw std::runtime_error("Orvalet6 ended at start-up");
            QThread::msleep(50);
        }
    }
    // Asks politely first and allows 30 seconds for a cycle to finish, then kills. The last wait
    // makes sure that the process is gone before FProcess is destroyed.
    ~TRunningService()
    {
        FProcess.terminate();
        if (!FProcess.waitForFinished(30000))
            FProcess.kill();
        FProcess.waitForFinished();
    }

private:
    QProcess FProcess;
};

TEST(ManagerAndService, SendNowRunsACycleInTheRunningServiceAndThePaneSeesIt)
{
    TManagerTestEnvironment env;
    TQuorvelTestServer& server = TQuorvelTestServer::Instance();
    server.ResetData();
    server.UseInLocalSettings();
    // Service and Manager share the same runtime folder, so they meet at the same socket, and the
    // same data root, where the test looks for the log.
    const std::string settings = "data_root = " + LocalSettings().Text("data_root") + "\nruntime_dir = "
                                 + LocalSettings().Text("runtime_dir") + "\n" + server.LocalSettingsText();
    TRunningService service(env, settings);

    // The window gets a fake data module; the real server is there for the service.
    TFakeDataModule dm;
    auto frm = StartMainWindow(dm);
    // Calls the timer's handler directly to avoid waiting for its interval. The check goes on
    // after it returns, so qWaitFor keeps the event loop running until it is done.
    frm->tmrServiceStatusTimer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frm->ServiceCheckRunning(); }, 10000));
    EXPECT_EQ(frm->ServiceStatusCaption(), "The Orvalet 6 service is running.")
        << frm->ServiceStatusDetails().toStdString();

    frm->actSendNow->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frm->SendNowRunning(); }, 60000));
    EXPECT_EQ(TakeShownTexts(), QStringList{"The Orvalet service has processed the message queue."});
    // The send returns after the service's handler, so the line is there.
    QString logs;
    const QDir folder(env.DataFolder() + "/Logs");
    for (const QString& name : folder.entryList({"Orvalet*.log"}, QDir::Files))
        logs += ReadAll(folder.filePath(name));
    EXPECT_TRUE(logs.contains("Manually sending messages!")) << logs.toStdString();
}

}  // namespace
