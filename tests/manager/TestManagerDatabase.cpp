// The Manager's data module and start-up against a throwaway Quorvel 5
// Server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/Credentials.h"
#include "common/LocalSettings.h"
#include "manager/ManagerGlobals.h"
#include "tests/support/ManagerTestSupport.h"
#include "manager/MessageDialogs.h"
#include "tests/support/QuorvelTestServer.h"

using namespace manager;

namespace {

// Fixture for tests that talk to a real server. The server is one shared instance whose data is
// reset before each test, so no test may count on rows left by another. Env and Dm are made anew
// for each test, and Dm starts without a connection. Members are destroyed in reverse order, so Dm
// goes while Env still exists.
class ManagerDatabase : public ::testing::Test {
protected:
    TManagerTestEnvironment Env;
    TQuorvelTestServer& Server = TQuorvelTestServer::Instance();
    TdmMain Dm;

    // Leaves Dm unconnected on purpose: start-up tests let StartMainWindow connect, and the others
    // call Connect(). Global outlives a single test, so its fields are written again here; a test
    // that clears ServerIP therefore does not disturb the next one.
    void SetUp() override
    {
        Server.ResetData();
        Server.UseInLocalSettings();
        Global.ApplicationDataFolder = Env.DataFolder();
        Global.ServerInfo.ServerIP = Server.Host();
        Global.ServerInfo.ServerPort = Server.Port();
    }

    // For tests that use Dm without a window. It logs in with the stored credentials, the ones
    // that UseInLocalSettings has just prepared. It returns void because ASSERT_TRUE can only
    // stand in a void function.
    void Connect()
    {
        const TDatabaseCredentials login = LoadDatabaseCredentials();
        ASSERT_TRUE(Dm.ConnectToDatabase(ToQ(login.LoginUser), ToQ(login.LoginPassword)));
    }

    // Returns the identifier that QueueMessage takes as its first argument. The subject is built
    // from the caller, so "Ann" gives "Call Ann", which the queue test expects to find again in
    // its list.
    int PhoneMessage(const std::string& caller)
    {
        return Server.AddPhoneMessage(TProcParams().Add("PCaller", caller).Add("PSubject", "Call " + caller));
    }

    // The settings row as another session sees it.
    TDataSet StoredSettings()
    {
        // A session separate from Dm, so the row can be read before the window has connected. It
        // sees only what has been committed, which shows that settings were really stored and not
        // merely held by the Manager.
        TDatabaseSession session;
        session.Connect(Server.LoginParams());
        return session.OpenProcedure("LoadOrvaletSettings");
    }
};

// A port on 127.0.0.1 where nothing listens.
int UnusedPort()
{
    // The zeroed address asks for port 0, so bind lets the kernel pick a free port and getsockname
    // tells which one it was. Since listen is not called, a later connection to that port is
    // refused at once instead of hanging.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Passed in as the size of the buffer; getsockname writes the real length back.
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The kernel gives the port in network byte order. Port 5432 is 0x1538; without ntohs a
    // little-endian machine would read it as 0x3815, which is 14357.
    return ntohs(addr.sin_port);
}

TEST_F(ManagerDatabase, QueueIsReadWholeWithMultiLineAddresses)
{
    Connect();
    // Starts with one blank entry, so the empty list below proves that LoadMessageQueue replaces
    // the content and does not append to it.
    TMessageQueueList list{TMessageQueue{}};
    Dm.LoadMessageQueue(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(Dm.GetQueueCount(), 0);

    // The address field holds three lines. The CR LF pairs must come back unchanged, and must not
    // split the entry into several. Method 0 is read back as "Email", and method 1 in the next
    // entry as "SMS".
    const int first = Server.QueueMessage(PhoneMessage("Ann"), 0, "ann@example.org\r\nboss@example.org\r\nthird@example.org");
    const int second = Server.QueueMessage(Server.AddTextMessage(TProcParams().Add("PSubject", "Text one")), 1, "+15550100");
    Dm.LoadMessageQueue(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(Dm.GetQueueCount(), 2);
    EXPECT_EQ(list[0].AutoForwardID, first);
    EXPECT_EQ(list[0].Addresses, "ann@example.org\r\nboss@example.org\r\nthird@example.org");
    EXPECT_EQ(list[0].SendMethod, "Email");
    EXPECT_EQ(list[0].Subject, "Call Ann");
    // Date and type are checked just for being filled.
    EXPECT_FALSE(list[0].QueueDate.isEmpty());
    EXPECT_FALSE(list[0].MessageType.isEmpty());
    EXPECT_EQ(list[1].AutoForwardID, second);
    EXPECT_EQ(list[1].SendMethod, "SMS");
    EXPECT_EQ(list[1].Subject, "Text one");
}

TEST_F(ManagerDatabase, RemovingSelectedByChannelAndAll)
{
    Connect();
    std::vector<int> ids;
    // Index by index the methods are 0, 0, 1, 4, 0, 1: three emails, two SMS and one Pushover
    // message. The caller's number comes from the size of ids before the insertion, so the names
    // run from C0 to C5.
    for (int method : {0, 0, 1, 4, 0, 1})
        ids.push_back(Server.QueueMessage(PhoneMessage("C" + std::to_string(ids.size())), method, "x"));
    // Reads the queue back through Dm after a deletion, so the expectations cover both which
    // entries went and the order of those that stayed.
    const auto remaining = [this] {
        TMessageQueueList list;
        Dm.LoadMessageQueue(list);
        std::vector<int> out;
        for (const auto& e : list)
            out.push_back(e.AutoForwardID);
        return out;
    };
    // Indexes 4 and 0 are passed in that order to show that the selection need not be sorted; 1,
    // 2, 3 and 5 stay. Removing SMS then takes 2 and 5, removing Pushover takes 3, and the email
    // at index 1 is left for ClearMessageQueue.
    Dm.DeleteSelectedQueueMessages({QString::number(ids[4]), QString::number(ids[0])});
    EXPECT_EQ(remaining(), (std::vector<int>{ids[1], ids[2], ids[3], ids[5]}));
    Dm.DeleteQueuedMessagesByMessageType(qmtSMS);
    EXPECT_EQ(remaining(), (std::vector<int>{ids[1], ids[3]}));
    Dm.DeleteQueuedMessagesByMessageType(qmtPushover);
    EXPECT_EQ(remaining(), (std::vector<int>{ids[1]}));
    Dm.ClearMessageQueue();
    EXPECT_EQ(Dm.GetQueueCount(), 0);
}

TEST_F(ManagerDatabase, SelectedIdentifiersTravelCommaSeparatedInListOrder)
{
    // The result "3,10,7" shows that the list is sorted neither as numbers nor as text. The
    // function is static, so no connection is made here.
    EXPECT_EQ(TdmMain::JoinMessageList({"3", "10", "7"}), "3,10,7");
    EXPECT_EQ(TdmMain::JoinMessageList({}), "");
}

TEST_F(ManagerDatabase, CommunicationSettingsWithAndWithoutARow)
{
    Connect();
    // Filled with leftovers before the first call. With no settings row stored,
    // ShowCommunicationSettings has to blank these fields, or the values of an earlier load would
    // appear as if they were current.
    TCommunicationSettings s;
    s.MailServer = "left over";
    s.MailPort = 25;
    s.EmailActive = true;
    Dm.ShowCommunicationSettings(s);
    EXPECT_EQ(s.MailServer, "");
    EXPECT_EQ(s.MailPort, 0);
    EXPECT_FALSE(s.EmailActive);
    EXPECT_FALSE(s.SMSActive);
    EXPECT_FALSE(s.PushoverActive);

    Server.SaveSystemEmailSettings(TProcParams()
                                       .Add("PActive", true)
                                       .Add("PMailServer", "smtp.example.org")
                                       .Add("PMailPort", 587)
                                       .Add("PAccountUsername", "office")
                                       .Add("PSenderEmail", "office@example.org")
                                       .Add("PSenderName", "Front Office"));
    // The same structure is loaded a second time, now with a row present, so the blanks from the
    // first call must be overwritten.
    Dm.ShowCommunicationSettings(s);
    EXPECT_TRUE(s.EmailActive);
    EXPECT_EQ(s.MailServer, "smtp.example.org");
    EXPECT_EQ(s.MailPort, 587);
    EXPECT_EQ(s.AccountUsername, "office");
    EXPECT_EQ(s.SenderEmail, "office@example.org");
    EXPECT_EQ(s.SenderName, "Front Office");
}

TEST_F(ManagerDatabase, OperationsWithoutAConnectionFailWithAMessage)
{
    // Connect() is left out on purpose. Both calls must throw, since an empty list or a count of 0
    // would look like an empty queue.
    TMessageQueueList list;
    EXPECT_THROW(Dm.LoadMessageQueue(list), EDatabaseError);
    EXPECT_THROW(Dm.GetQueueCount(), EDatabaseError);
}

TEST_F(ManagerDatabase, AnUnreachableServerNamesItsAddressAndTheWindowCloses)
{
    // Changes the port in the local settings alone; Global.ServerInfo keeps the working one from
    // SetUp. The dialog must therefore come from an attempt with the local settings, and it quotes
    // this port.
    LocalSettings().Set("server_port", std::to_string(UnusedPort()));
    auto frm = StartMainWindow(Dm);
    EXPECT_FALSE(frm->isVisible());
    const QStringList shown = TakeShownTexts();
    // Fatal if it fails, because the lines below index shown[0].
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Unable to connect to server!\n"
                                    "A connection could not be established with the Quorvel Server at 127.0.0.1\n"))
        << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(QString("\n\nThe Manager looks for the server at 127.0.0.1, port %1. Its address "
                                          "and port are the local settings server_address and server_port in %2.\n")
                                      .arg(LocalSettings().Text("server_port").c_str(),
                                           ToQ(TLocalSettings::DefaultPath()))))
        << shown[0].toStdString();
    EXPECT_TRUE(shown[0].endsWith("\nCheck to make sure that the server is running.")) << shown[0].toStdString();
    EXPECT_FALSE(shown[0].contains("refused Is")) << "libpq's two sentences stay apart";
    // An unreachable server closes the window without a terminate request, unlike a wrong login,
    // which makes one.
    EXPECT_EQ(Env.TerminateRequests(), 0);
    EXPECT_TRUE(QFile::exists(Env.ErrorLogFolder() + "/QuorvelErrorLog.xml"));
}

// A listening socket on 127.0.0.1 that never accepts: the kernel takes the
// connection, and nothing ever answers on it.
class TSilentServer {
public:
    // Because of listen, the kernel completes the TCP handshake by itself, so a client's connect
    // succeeds and it then waits for a reply. UnusedPort gives the opposite case, a refusal.
    TSilentServer()
    {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The order matters: listen needs the bound address, and getsockname can tell the chosen
        // port only after bind. The || chain stops at the first step that fails.
        if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FFd, 8) != 0 ||
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        FPort = ntohs(addr.sin_port);
    }
    ~TSilentServer() { ::close(FFd); }
    int Port() const { return FPort; }

private:
    int FFd = -1;
    int FPort = 0;
};

// The backends of the Manager's sessions, stopped (SIGSTOP) for the length of
// a scope: the server keeps their connections open and answers nothing.
class TStoppedBackends {
public:
    // The Manager has to be connected before this is built, since the process ids come from the
    // sessions open at this moment. Sessions under other logins are not touched. SIGSTOP cannot be
    // caught or ignored, so a backend has no way to answer after it.
    explicit TStoppedBackends(TQuorvelTestServer& server)
    {
        TDataSet rows = server.Sql("SELECT pid FROM pg_stat_activity WHERE usename = 'OrvaletService'");
        for (; !rows.Eof(); rows.Next())
            FPids.push_back(rows.AsInteger("pid"));
        for (pid_t pid : FPids)
            ::kill(pid, SIGSTOP);
    }
    // Resumes the same processes. A stopped backend would otherwise stay frozen and could not even
    // notice that its client has gone.
    ~TStoppedBackends()
    {
        for (pid_t pid : FPids)
            ::kill(pid, SIGCONT);
    }
    // Tests assert this first: with no backend stopped, the server would simply answer and the
    // timeout would not be tested.
    bool Any() const { return !FPids.empty(); }

private:
    std::vector<pid_t> FPids;
};

// Counts the ticks of a 20 ms timer: the event loop ran meanwhile.
class TTicker {
public:
    // The timer fires only while this thread's event loop runs, so a wait that blocks the thread
    // leaves Ticks at its old value.
    TTicker()
    {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { ++Ticks; });
        FTimer.start();
    }
    // A wait of 2 seconds allows about 100 ticks. The tests ask for more than 20, which leaves
    // room for a slow machine.
    int Ticks = 0;

private:
    QTimer FTimer;
};

TEST_F(ManagerDatabase, ACallTheServerNeverAnswersEndsInPlainWordsWhileTheEventLoopRuns)
{
    // Short, to keep the test quick; the expected message quotes the same number.
    Dm.AnswerTimeoutSeconds = 2;
    Connect();
    TTicker ticker;
    QElapsedTimer clock;
    QString message;
    {
        // The inner block sets how long the backends stand still. They are resumed at its end,
        // before the last GetQueueCount needs an answer.
        TStoppedBackends stopped(Server);
        ASSERT_TRUE(stopped.Any());
        clock.start();
        TMessageQueueList list;
        try {
            Dm.LoadMessageQueue(list);
            // Reached only if the call returns normally. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "a stopped server answered";
        } catch (const EServerTimeout& e) {
            message = QString::fromUtf8(e.what());
        }
    }
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_GT(ticker.Ticks, 20) << "timers fired while the call waited";
    EXPECT_TRUE(message.startsWith(QString("The Quorvel 5 Server at 127.0.0.1:%1 did not answer within 2 seconds, so "
                                           "the Manager stopped waiting.")
                                       .arg(Server.Port())))
        << message.toStdString();
    EXPECT_TRUE(message.contains("server_address and server_port in ")) << message.toStdString();
    // The server answers again: the next call connects afresh.
    EXPECT_EQ(Dm.GetQueueCount(), 0);
}

TEST_F(ManagerDatabase, ConnectingToAServerThatNeverAnswersKeepsTheWindowWorking)
{
    TSilentServer silent;
    LocalSettings().Set("server_port", std::to_string(silent.Port()));
    // Has to be set before StartMainWindow, which makes the connection attempt itself.
    Dm.ConnectTimeoutSeconds = 2;
    TTicker ticker;
    auto frm = StartMainWindow(Dm);
    EXPECT_GT(ticker.Ticks, 20) << "timers fired while the window connected";
    EXPECT_FALSE(frm->isVisible());
    const QStringList shown = TakeShownTexts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Unable to connect to server!\n")) << shown[0].toStdString();
}

TEST_F(ManagerDatabase, TheWindowClosesAtOnceWhileTheServerHangs)
{
    // Longer than the 700 ms below, so the close arrives while the call is still waiting.
    Dm.AnswerTimeoutSeconds = 3;
    auto frm = StartMainWindow(Dm);
    ASSERT_TRUE(frm->isVisible());
    frm->tmrCheckForService->stop();
    // Discards texts from start-up, so the check for no texts at the end covers just the close.
    TakeShownTexts();
    // Declared after the window, so the backends are resumed before the window is destroyed.
    TStoppedBackends stopped(Server);
    ASSERT_TRUE(stopped.Any());
    QString busy;
    bool hiddenAtOnce = false;
    // Runs inside the wait of LoadMessageQueueGrid, whose event loop delivers the timer.
    // Visibility is recorded here because a check after the call returns could not tell an
    // immediate close from one delayed until the timeout.
    QTimer::singleShot(700, [&] {
        busy = frm->BusyStatusText();
        frm->close();
        hiddenAtOnce = !frm->isVisible();
    });
    frm->LoadMessageQueueGrid();  // waits for the server; the close comes meanwhile
    EXPECT_EQ(busy, QString::fromUtf8("Waiting for the Quorvel 5 Server\u2026"));
    EXPECT_TRUE(hiddenAtOnce);
    EXPECT_TRUE(TakeShownTexts().isEmpty()) << "nobody to tell once the window has closed";
    EXPECT_FALSE(Dm.Connected());
}

TEST_F(ManagerDatabase, AWrongLoginShowsTheLoginDialogAndEndsTheProgram)
{
    // Server address and port stay valid, so the failure comes from the login and not from the
    // connection. The value is enciphered because that is the form in which the setting is stored.
    LocalSettings().Set("db_login_password", EncipherCredential("not the password"));
    auto frm = StartMainWindow(Dm);
    EXPECT_FALSE(frm->isVisible());
    const QStringList shown = TakeShownTexts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Unable to login!\nAn error occurred when attempting to login to the server.\n"))
        << shown[0].toStdString();
    EXPECT_TRUE(shown[0].endsWith("\nPlease report this error to support@brellwicksoftware.com."));
    // The dialog must not reveal the password that was tried.
    EXPECT_FALSE(shown[0].contains("not the password"));
    EXPECT_EQ(Env.TerminateRequests(), 1);
}

TEST_F(ManagerDatabase, NoServerAddressShowsItsDialogWithoutTrying)
{
    Global.ServerInfo.ServerIP.clear();
    // The address is checked before anything is tried, so the credentials do not matter. The
    // result is false with one dialog, not an exception.
    EXPECT_FALSE(Dm.ConnectToDatabase("user", "password"));
    EXPECT_EQ(TakeShownTexts(),
              QStringList{"Server Connection Error\nUnable to connect to the Quorvel Server.\n"
                          "The server's IP Address has not been specified.\n"
                          "Make sure that the Quorvel Ostrel service is running, or manually configure the "
                          "QUORVEL.INI file."});
    EXPECT_EQ(Env.TerminateRequests(), 1);
}

TEST_F(ManagerDatabase, TheFirstStartStoresTheDefaultSettings)
{
    // Makes sure that the row found later was written by the start-up.
    ASSERT_EQ(StoredSettings().RecordCount(), 0);
    auto frm = StartMainWindow(Dm);
    ASSERT_TRUE(frm->isVisible());
    EXPECT_TRUE(TakeShownTexts().isEmpty());
    TDataSet row = StoredSettings();
    ASSERT_EQ(row.RecordCount(), 1);
    EXPECT_FALSE(row.AsBoolean("Active"));
    EXPECT_EQ(row.AsInteger("ProcessCheckTime"), 5);
    EXPECT_TRUE(row.AsBoolean("LimitLogs"));
    EXPECT_EQ(row.AsInteger("MaximumLogCount"), 30);
    EXPECT_EQ(row.AsString("EmailSubject"), "Message from Quorvel");
    EXPECT_TRUE(row.AsBoolean("DoServiceCheck"));
    // The template path is built from the data folder, so it follows Env and is not a fixed place.
    EXPECT_EQ(row.AsString("EmailPhoneMessageTemplate"),
              (Env.DataFolder() + "/EmailPhoneMessageTemplate.template").toStdString());
    // No answer is queued, because nothing was marked as changed and so no question is asked.
    EXPECT_TRUE(frm->close());
    EXPECT_FALSE(Dm.Connected());
}

TEST_F(ManagerDatabase, YesInTheCloseQuestionStoresTheSettings)
{
    auto frm = StartMainWindow(Dm);
    ASSERT_TRUE(frm->isVisible());
    // Start-up has already stored the defaults. The row is removed so that one found at the end
    // can only come from the close.
    Server.Sql("DELETE FROM \"OrvaletSettings\"");
    ASSERT_EQ(StoredSettings().RecordCount(), 0);
    frm->MarkSettingsChanged();
    // Queued before close(), because the question is asked and answered within that call.
    TMessageDialogs::QueueAnswer(TMessageDialogs::TAnswer::Yes);
    EXPECT_TRUE(frm->close());
    EXPECT_EQ(StoredSettings().RecordCount(), 1);
}

}  // namespace
