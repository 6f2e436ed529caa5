/*
 * Sets up page tests that work against the throwaway server, and reads back what the pages did. A
 * test makes TPagesEnvironment first, then calls UseEmptyServer, then ConnectToServer; the
 * environment's constructor resets the local settings, so in another order the server's address
 * and login would be lost. The server is one instance shared by the whole test process, and
 * emptying it is what keeps the tests' rows apart. QueuePhoneMessage and QueueCount go to that
 * server directly, past the data module under test.
 */
#include "tests/support/PagesTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <stdexcept>

#include "common/LocalSettings.h"
#include "manager/ManagerApplication.h"
#include "manager/ManagerGlobals.h"
#include "tests/support/QuorvelTestServer.h"

namespace manager {

TPagesEnvironment::TPagesEnvironment()
{
    if (!FDir.isValid())
        throw std::runtime_error("no temporary folder");
    // The reset comes first, as it would otherwise discard the two folders set next.
    LocalSettings().Reset();
    LocalSettings().Set("data_root", (Path() + "/data").toStdString());
    LocalSettings().Set("runtime_dir", (Path() + "/run").toStdString());
    QDir().mkpath(Path() + "/run");
    QDir().mkpath(DataFolder());
    Global.ApplicationDataFolder = DataFolder();
    TMessageDialogs::SetTestMode(false);  // drops answers left over
    TMessageDialogs::SetTestMode(true);
    TMessageDialogs::ClearShown();
    SetTerminateHandler([] {});
}

TPagesEnvironment::~TPagesEnvironment()
{
    SetTerminateHandler(nullptr);
    LocalSettings().Reset();
    TMessageDialogs::ClearShown();
}

QString TPagesEnvironment::DataFolder() const { return Path() + "/data/Brellwick Software/Orvalet6"; }

// The truncation in ResetData also restarts the identity counters, so the IDs a test gets do not
// depend on the tests before it. The address goes to two places, the local settings and
// Global.ServerInfo, and both must name the same server.
void UseEmptyServer()
{
    TQuorvelTestServer& server = TQuorvelTestServer::Instance();
    server.ResetData();
    server.UseInLocalSettings();
    Global.ServerInfo.ServerIP = server.Host();
    Global.ServerInfo.ServerPort = server.Port();
}

// LoginParams decodes the login made for the template cluster. A refused connection becomes an
// exception here, so a test stops at its set-up instead of failing later on missing data.
void ConnectToServer(TdmMain& dm)
{
    const TConnectionParams login = TQuorvelTestServer::Instance().LoginParams();
    if (!dm.ConnectToDatabase(QString::fromStdString(login.User), QString::fromStdString(login.Password)))
        throw std::runtime_error("cannot connect to the stand-in server");
}

// Works in two steps: the message is stored first, and the ID that returns is then queued for the
// channel. Each call stores a message of its own, so queuing for email (0) and SMS (1) takes two
// calls and leaves two messages with one queue entry each.
int QueuePhoneMessage(int method, const std::string& subject, const std::string& addresses)
{
    TQuorvelTestServer& server = TQuorvelTestServer::Instance();
    const int messageID = server.AddPhoneMessage(TProcParams()
                                                     .Add("PRecipients", "Anna Berg")
                                                     .Add("PMessageDateTime", "2024-05-01 09:30:00")
                                                     .Add("PCaller", "Tom Wright")
                                                     .Add("PCompany", "Wright Ltd")
                                                     .Add("PPhone", "01632 960123")
                                                     .Add("PSubject", subject)
                                                     .Add("PUrgent", false)
                                                     .Add("PPrivate", false)
                                                     .Add("PMessageDetails", 0)
                                                     .Add("PMessageAction", 1)
                                                     .Add("PPlainText", "Please call back.")
                                                     .Add("PWillBeInAt", "")
                                                     .Add("PSenderName", "Reception"));
    return server.QueueMessage(messageID, method, addresses);
}

int QueueCount()
{
    TDataSet rows = TQuorvelTestServer::Instance().Sql("SELECT * FROM \"GetQueueCount\"()");
    // -1 means the procedure returned no row, which keeps that case apart from an empty queue's 0.
    return rows.Eof() ? -1 : rows.AsInteger("PQueueCount");
}

QStringList TakeShownTexts()
{
    // Copied before the list is cleared; a second call straight after returns an empty list.
    QStringList shown = TMessageDialogs::ShownTexts();
    TMessageDialogs::ClearShown();
    return shown;
}

// Call it before the action that opens the box, and after TPagesEnvironment is made, whose
// constructor drops queued answers.
void Answer(TMessageDialogs::TAnswer answer) { TMessageDialogs::QueueAnswer(answer); }

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure too. The folder must exist already, since opening a file
    // does not create it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so the result alone does not tell a missing
    // file from an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void ProcessEvents()
{
    // Later rounds deliver events that the handlers of an earlier round posted.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

}  // namespace manager
