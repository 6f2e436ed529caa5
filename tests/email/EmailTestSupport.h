/*
 * Turns plain row structs into the data sets a queue procedure would return and catches what is
 * marked as sent, so the email code can run without a database. A test builds rows, passes them
 * through PhoneQueue or TextQueue and stores the result in TFakeDataModule::Queues under a
 * procedure name, where OpenQueue finds it. TServiceEnvironment redirects process-wide state for
 * as long as it lives, so it must exist before the tested code logs, and two must not overlap. Its
 * log readers return whole files for comparison.
 */
#pragma once
// Shared pieces of the email tests: queue rows, an in-memory data module, a
// service environment in a temporary folder (Global folders, main activity
// log, local settings) and log readers.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "common/BwActivityLogs.h"
#include "service/DataModuleMain.h"
#include "common/DataSet.h"
#include "service/Globals.h"
#include "common/LocalSettings.h"
#include "service/ServiceLog.h"
#include "tests/support/SmtpTestServer.h"

// One queued message as the queue procedures return it.
struct TQueueRow {
    // The defaults form a complete row, so a test sets only what it is about. Several rows in one
    // queue need identifiers of their own, as each starts with 1.
    int AutoForwardID = 1;
    std::string Addresses = "ann@example.test";
    std::string Recipients = "Ann Smith";
    // The only field that can be absent; an empty optional stands for a null date in the row.
    std::optional<std::string> MessageDateTime = "2024-03-05 14:07:09";
    std::string Caller = "Bob Jones";
    std::string Company = "Acme Ltd";
    std::string Phone = "555 0100";
    std::string Subject = "Quarterly figures";
    bool Urgent = true;
    int MessageDetails = 0;
    int MessageAction = 1;
    std::string PlainText = "Please call back about the figures.";
    std::string WillBeInAt = "";
    std::string SenderName = "Carol";
};

// Values are matched to columns by position, so both lists must change together. MessageID is
// AutoForwardID plus 1000, so entry 1 has message 1001 and mixing up the two shows. Booleans use
// the server's text form, "t" or "f".
inline TDataSet PhoneQueue(const std::vector<TQueueRow>& rows)
{
    TDataSet ds({"AutoForwardID", "MessageID", "Recipients", "MessageDateTime", "Caller", "Company", "Phone",
                 "Subject", "Urgent", "Private", "MessageDetails", "MessageAction", "PlainText", "WillBeInAt",
                 "SenderName", "Addresses"});
    for (const auto& r : rows)
        ds.AddRow({std::to_string(r.AutoForwardID), std::to_string(r.AutoForwardID + 1000), r.Recipients,
                   r.MessageDateTime, r.Caller, r.Company, r.Phone, r.Subject, r.Urgent ? "t" : "f", "f",
                   std::to_string(r.MessageDetails), std::to_string(r.MessageAction), r.PlainText, r.WillBeInAt,
                   r.SenderName, r.Addresses});
    return ds;
}

// Text messages have fewer columns: Caller, Company, Phone, MessageDetails, MessageAction and
// WillBeInAt of the row are ignored here.
inline TDataSet TextQueue(const std::vector<TQueueRow>& rows)
{
    TDataSet ds({"AutoForwardID", "MessageID", "Recipients", "MessageDateTime", "Subject", "Urgent", "Private",
                 "PlainText", "SenderName", "Addresses"});
    for (const auto& r : rows)
        ds.AddRow({std::to_string(r.AutoForwardID), std::to_string(r.AutoForwardID + 1000), r.Recipients,
                   r.MessageDateTime, r.Subject, r.Urgent ? "t" : "f", "f", r.PlainText, r.SenderName,
                   r.Addresses});
    return ds;
}

// The data module as the email module sees it, in memory.
class TFakeDataModule : public TdmMain {
public:
    std::map<std::string, TDataSet> Queues;
    // Runs before the lookup, so it can also fill or change Queues for the call in progress.
    std::function<void(const std::string&)> OnOpen;  // may throw
    // One list for each successful marking call, in call order. Marking does not touch Queues, so
    // a queue opened again still has the same rows.
    std::vector<TMessageList> EmailMarks;
    bool ThrowOnMark = false;

    bool ConnectToDatabase() override { return true; }
    void DisconnectFromDatabase() override {}
    bool LockMessageQueue() override { return true; }
    void LoadOrvaletSettings(TOrvaletSettings&, bool&) override {}
    void LoadSystemEmailSettings(TEmailSettings&) override {}
    void GetSystemSMSSettings(TSMSSettings&) override {}
    void LoadSystemPushoverSettings(TPushoverSettings&) override {}
    void LoadLabels(TLabelList&) override {}
    TDataSet OpenQueue(const std::string& procedureName) override
    {
        if (OnOpen)
            OnOpen(procedureName);
        auto it = Queues.find(procedureName);
        // A procedure without an entry gives an empty set with the phone columns, whichever kind
        // of queue was asked for.
        return it == Queues.end() ? TDataSet(PhoneQueue({}).Columns()) : it->second;
    }
    void ClearMessageQueue() override {}
    bool MarkEmailMessagesForDeletion(const TMessageList& list) override
    {
        // Throws before the list is recorded, so a failed marking leaves no trace in EmailMarks.
        if (ThrowOnMark)
            throw std::runtime_error("marking failed");
        EmailMarks.push_back(list);
        return true;
    }
    bool MarkSMSMessagesForDeletion(const TMessageList&) override { return true; }
    bool MarkPushoverMessagesForDeletion(const TMessageList&) override { return true; }
};

// A missing file reads as an empty string, so a log that was never written looks the same as an
// empty one.
inline std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Global's folders, the main activity log and the local settings pointed at
// a temporary folder; everything put back afterwards.
class TServiceEnvironment {
public:
    TServiceEnvironment()
    {
        // The resets come first because they would wipe the folders set below. LogFolder must be
        // set before the log file name is built from it.
        ResetGlobal();
        LocalSettings().Reset();
        Global.ApplicationDataFolder = FRoot.Path();
        Global.LogFolder = FRoot / "Logs";
        std::filesystem::create_directories(Global.LogFolder);
        Global.ActivityLogFilename = Global.LogFolder + "/Orvalet" + FormatLogDate() + ".log";
        MainActivityLog().SetLogFilename(Global.ActivityLogFilename);
    }
    // The body runs before FRoot is destroyed, so the shared objects are put back before the
    // temporary folder's owner goes.
    ~TServiceEnvironment()
    {
        MainActivityLog().SetLogFilename("");
        LocalSettings().Reset();
        ResetGlobal();
    }
    // A copy would reset the shared state when it is destroyed, while the original is still in
    // use.
    TServiceEnvironment(const TServiceEnvironment&) = delete;
    TServiceEnvironment& operator=(const TServiceEnvironment&) = delete;

    const TTempFolder& Root() const { return FRoot; }
    // This log lies directly in the root and has the same file name as the main activity log,
    // which is in Logs.
    std::string ProcessorLog() const { return ReadFileText(FRoot / ("Orvalet" + FormatLogDate() + ".log")); }
    std::string ActivityLog() const { return ReadFileText(Global.ActivityLogFilename); }
    std::string ErrorLog() const { return ReadFileText(Global.LogFolder + "/Errors-" + FormatLogDate() + ".log"); }

    // Writes a template file into the folder and returns its path.
    std::string WriteTemplate(const std::string& name, const std::string& text) const
    {
        std::string path = FRoot / name;
        // Binary mode keeps the line ends given in text, and an existing file of that name is
        // replaced.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

private:
    TTempFolder FRoot{"orvalet-email"};
};

// A port on 127.0.0.1 where nothing listens.
int UnusedPort();
