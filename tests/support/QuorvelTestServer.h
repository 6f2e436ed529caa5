#pragma once
// A throwaway Quorvel 5 Server for tests (library orvalet_test_support).
//
//   TQuorvelTestServer& server = TQuorvelTestServer::Instance();
//       Started on first use, once per test process, on a free port of
//       127.0.0.1 in a temporary folder (scripts/quorvel-server with
//       QUORVEL_DIR/QUORVEL_PORT); stopped and removed at process exit. The
//       cluster is copied from a template made once per build folder (kept
//       in the temporary folder too), so a start costs about a second. Throws std::runtime_error on failure.
//   server.Host(), server.Port()         "127.0.0.1" and the port
//   server.UseInLocalSettings()          server_address/server_port and the login's
//                                        credentials in LocalSettings()
//   server.LocalSettingsText()           the same as lines for an ORVALET_CONF file
//                                        (it holds credentials: write it 0600)
//   server.LoginSettingsText()           the credential lines alone
//   server.LoginParams()                 connection values of the login
//
// The login has a password of its own (scripts/quorvel-server set-password,
// run once for the template), so the programs never use the built-in one
// against it unless a test asks for that.
//   server.ResetData()                   empty queue, messages, settings and labels
//   server.Sql(text [, params] [, db])   SQL as the superuser; rows of the last statement
//   server.AddPhoneMessage(params)       companion-application helpers, named
//   server.AddTextMessage(params)          parameters as the procedures take them
//   server.QueueMessage(messageID, method, addresses)   -> AutoForwardID
//   server.SaveSystemEmailSettings(params), SaveSystemSMSSettings(params),
//   server.SaveSystemPushoverSettings(params), SaveLabel(name, caption)
//   server.Stop(), server.Start()        stop and restart the same cluster
//
// In CMake: link orvalet_test_support and require the fixture quorvel_server
// (orvalet_add_test(... FIXTURES quorvel_server)), which makes the template
// before the tests run.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Database.h"

class TQuorvelTestServer {
public:
    static TQuorvelTestServer& Instance();

    // Makes (or refreshes) the template cluster of this build folder.
    static void PrepareTemplate();

    const std::string& Host() const { return FHost; }
    int Port() const { return FPort; }
    const std::string& Dir() const { return FDir; }

    void UseInLocalSettings() const;
    std::string LocalSettingsText() const;
    std::string LoginSettingsText() const;
    TConnectionParams LoginParams() const;
    TConnectionParams SuperuserParams(const std::string& database = "Quorvel 5") const;

    void ResetData();
    TDataSet Sql(const std::string& text, const std::vector<std::optional<std::string>>& params = {},
                 const std::string& database = "Quorvel 5");

    int AddPhoneMessage(const TProcParams& params);
    int AddTextMessage(const TProcParams& params);
    int QueueMessage(int messageID, int method, const std::string& addresses);
    // The IDs of the entries the Manager's queue view shows (marked ones are
    // gone), oldest first.
    std::vector<int> QueuedIDs();
    void SaveSystemEmailSettings(const TProcParams& params);
    void SaveSystemSMSSettings(const TProcParams& params);
    void SaveSystemPushoverSettings(const TProcParams& params);
    void SaveLabel(const std::string& name, const std::string& caption);

    void Stop();
    void Start();

    TQuorvelTestServer(const TQuorvelTestServer&) = delete;
    TQuorvelTestServer& operator=(const TQuorvelTestServer&) = delete;

private:
    TQuorvelTestServer();
    ~TQuorvelTestServer();
    struct TKeptSessions;
    TDatabaseSession& KeptCallSession();
    int CallReturningInt(const std::string& procedure, const TProcParams& params);
    void CallCommand(const std::string& procedure, const TProcParams& params);
    void RunScript(const std::string& command) const;

    std::string FHost = "127.0.0.1";
    int FPort = 0;
    std::string FDir;
    std::map<std::string, std::string> FLogin;  // db_login_user, db_login_password (enciphered)
    std::unique_ptr<TKeptSessions> FKept;      // the superuser's sessions, kept between calls
};
