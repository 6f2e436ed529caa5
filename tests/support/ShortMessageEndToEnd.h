/*
 * Runs the real program as a child process against a test database and an HTTP stub, then lets a
 * test inspect what it sent, logged and left queued. SetUp empties the database, prepares the stub
 * and writes a configuration file that points the program at both. A test then saves the service
 * settings, queues messages and calls RunOnce, in that order, because the child reads its work
 * from the database. Results come back by three routes: request bodies from the stub, log text
 * from the data folder and the remaining queue IDs from the server.
 */
#pragma once
// End-to-end fixture for the SMS and Pushover channels: a throwaway Quorvel 5
// Server, an HTTP stub standing in for the gateway or the push service, a
// temporary installation (ORVALET_CONF, data and runtime folders, templates)
// and `Orvalet6 --run-once` run as a process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/HttpStub.h"
#include "tests/support/QuorvelTestServer.h"
#include "tests/support/TestFolderName.h"

#ifndef ORVALET6_PATH
#error "ORVALET6_PATH must name the Orvalet6 program"
#endif

class ShortMessageEndToEnd : public TWithHttpStub<> {
protected:
    void SetUp() override
    {
        // The server is shared by all tests in the process, so rows queued by an earlier test
        // would otherwise be picked up by this one's run.
        Server().ResetData();
        // Must come before the configuration is written, which takes the push address from
        // stub->Url.
        TWithHttpStub::SetUp();
        dir = std::filesystem::temp_directory_path() / ("orvalet-e2e-" + CurrentTestFolderName());
        // Clears what a run that ended before TearDown may have left; a folder that doesn't exist
        // is no error here.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "data");
        std::filesystem::create_directories(dir / "run");
        conf = (dir / "orvalet6.conf").string();
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before its permissions change and before the child reads it.
        std::ofstream(conf) << Server().LocalSettingsText() << "data_root = " << (dir / "data").string() << "\n"
                            << "runtime_dir = " << (dir / "run").string() << "\n"
                            << "pushover_api_url = " << stub->Url("/1/messages.json") << "\n"
                            << "http_timeout = 5\n"
                            << "retry_initial_delay = 1\nretry_max_delay = 1\n";
        // The file holds the login's credentials, so its mode is replaced with owner read and
        // write only (0600).
        std::filesystem::permissions(conf, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    static TQuorvelTestServer& Server() { return TQuorvelTestServer::Instance(); }

    std::string WriteTemplate(const std::string& name, const std::string& text)
    {
        // Templates lie beside the data folder, not in it, so AllLogText doesn't pick up their
        // text.
        auto path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // The service's own settings: active, the chosen channels on, every
    // request logged, and the four short-message templates.
    void SaveOrvaletSettings(bool sms, bool pushover, const std::string& phoneTemplate,
                             const std::string& textTemplate)
    {
        // $3 and $4 each appear twice, so SMS and Pushover share one phone template and one text
        // template. Both files are written while the arguments are built, before the statement
        // runs.
        Server().Sql(
            "SELECT \"SaveOrvaletSettings\"(\"PActive\" => true, \"PProcessEmails\" => false, "
            "\"PProcessSMS\" => $1::boolean, \"PProcessPushover\" => $2::boolean, \"PProcessCheckTime\" => 1, "
            "\"PTempDirectory\" => '', \"PDetailedLog\" => true, \"PLimitLogs\" => false, "
            "\"PMaximumLogCount\" => 30, \"PLogSMSRequests\" => true, \"PAutoRefreshLog\" => false, "
            "\"PAutoRefreshMessageQueue\" => false, \"PEmailSubjectFormat\" => 0, \"PEmailSubject\" => '', "
            "\"PEmailSubjectField\" => 0, \"PEmailPhoneMessageTemplate\" => '', \"PEmailTextMessageTemplate\" => '', "
            "\"PSMSPhoneMessageTemplate\" => $3, \"PSMSTextMessageTemplate\" => $4, "
            "\"PPushoverPhoneMessageTemplate\" => $3, \"PPushoverTextMessageTemplate\" => $4, "
            "\"PDoServiceCheck\" => false)",
            {sms ? "true" : "false", pushover ? "true" : "false", WriteTemplate("phone.template", phoneTemplate),
             WriteTemplate("text.template", textTemplate)});
    }

    // Queues a phone message (method 1 SMS, 4 Pushover); returns its AutoForwardID.
    int QueuePhone(int method, const std::string& caller, const std::string& text, const std::string& addresses)
    {
        // This id names the message; the queue entry made from it below has an ID of its own, and
        // that is the one to compare with QueuedIDs.
        int id = Server().AddPhoneMessage(TProcParams()
                                              .Add("PRecipients", "Jo")
                                              .Add("PCaller", caller)
                                              .Add("PSubject", "Call from " + caller)
                                              .Add("PMessageDetails", 0)
                                              .Add("PMessageAction", 1)
                                              .Add("PPlainText", text)
                                              .Add("PSenderName", "Tom"));
        return Server().QueueMessage(id, method, addresses);
    }
    int QueueText(int method, const std::string& subject, const std::string& text, const std::string& addresses)
    {
        int id = Server().AddTextMessage(
            TProcParams().Add("PRecipients", "Jo").Add("PSubject", subject).Add("PPlainText", text).Add("PSenderName", "Tom"));
        return Server().QueueMessage(id, method, addresses);
    }

    int RunOnce()
    {
        // The variable assignment in front of the command applies to the child alone. Output goes
        // to run-once.out outside the data folder, which keeps it out of AllLogText.
        std::string command = "ORVALET_CONF='" + conf + "' '" ORVALET6_PATH "' --run-once >'" +
                              (dir / "run-once.out").string() + "' 2>&1";
        int rc = std::system(command.c_str());
        // std::system returns a wait status, not an exit code, so the code has to be extracted; -1
        // means there was no normal exit.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    std::vector<int> QueuedIDs() { return Server().QueuedIDs(); }

    std::string DataFolder() const { return (dir / "data" / "Brellwick Software" / "Orvalet6").string(); }

    // Every file the service wrote, concatenated.
    std::string AllLogText() const
    {
        std::string all;
        // The iteration order is unspecified, so search the result for text but don't rely on
        // which file comes first.
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "data")) {
            if (!e.is_regular_file())
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            all += s.str();
        }
        return all;
    }

    std::vector<std::string> Bodies()
    {
        std::vector<std::string> out;
        for (const auto& r : stub->Requests())
            out.push_back(r.Body);
        return out;
    }

    std::filesystem::path dir;
    std::string conf;
};

