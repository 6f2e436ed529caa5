#pragma once
// Test helpers for the SMS and Pushover channels: an in-memory data module
// holding the queues, queue rows, and a temporary data folder whose logs the
// tests read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "service/ChannelBatches.h"
#include "service/DataModuleMain.h"
#include "service/Globals.h"
#include "common/LocalSettings.h"
#include "service/ServiceLog.h"
#include "tests/support/TestFolderName.h"

// The queues as the data module would read them, and what the modules asked for.
class TMemoryDataModule : public TdmMain {
public:
    std::map<std::string, TDataSet> Queues;
    // Called when that queue is opened (to throw a database error).
    std::map<std::string, std::function<void()>> OpenFailures;
    std::function<void()> MarkFailure;
    // Called whenever the session is asked after (as each entry is done with).
    std::function<void()> OnSessionCheck;

    std::vector<std::string> Opened;
    std::vector<TMessageList> SMSMarked;
    std::vector<TMessageList> PushoverMarked;

    bool ConnectToDatabase() override { return true; }
    void DisconnectFromDatabase() override {}
    bool LockMessageQueue() override { return true; }
    bool SessionAlive() override
    {
        if (OnSessionCheck)
            OnSessionCheck();
        return true;
    }
    void LoadOrvaletSettings(TOrvaletSettings&, bool&) override {}
    void LoadSystemEmailSettings(TEmailSettings&) override {}
    void GetSystemSMSSettings(TSMSSettings&) override {}
    void LoadSystemPushoverSettings(TPushoverSettings&) override {}
    void LoadLabels(TLabelList&) override {}
    void ClearMessageQueue() override {}
    bool MarkEmailMessagesForDeletion(const TMessageList&) override { return true; }

    TDataSet OpenQueue(const std::string& procedureName) override
    {
        Opened.push_back(procedureName);
        if (auto f = OpenFailures.find(procedureName); f != OpenFailures.end())
            f->second();
        auto it = Queues.find(procedureName);
        return it == Queues.end() ? TDataSet({"AutoForwardID"}) : it->second;
    }
    bool MarkSMSMessagesForDeletion(const TMessageList& list) override
    {
        SMSMarked.push_back(list);
        if (MarkFailure)
            MarkFailure();
        return true;
    }
    bool MarkPushoverMessagesForDeletion(const TMessageList& list) override
    {
        PushoverMarked.push_back(list);
        if (MarkFailure)
            MarkFailure();
        return true;
    }
};

// One queued phone message; fields not given are plain defaults.
struct TPhoneRow {
    int AutoForwardID = 1;
    std::string Addresses = "+15550001\r\n";
    std::string Caller = "Ann Lee";
    std::string Company = "Acme";
    std::string Phone = "555 0100";
    std::string Subject = "Invoice";
    int MessageDetails = 0;
    int MessageAction = 1;
    std::string PlainText = "Call back";
    std::string SenderName = "Tom";
    std::string MessageDateTime = "2024-03-05 14:07:09";
};

struct TTextRow {
    int AutoForwardID = 1;
    std::string Addresses = "+15550001\r\n";
    std::string Subject = "Meeting";
    std::string PlainText = "At noon";
    std::string SenderName = "Tom";
    std::string MessageDateTime = "2024-03-05 14:07:09";
};

inline TDataSet PhoneQueue(const std::vector<TPhoneRow>& rows)
{
    TDataSet ds({"AutoForwardID", "MessageID", "Recipients", "MessageDateTime", "Caller", "Company", "Phone",
                 "Subject", "Urgent", "Private", "MessageDetails", "MessageAction", "PlainText", "WillBeInAt",
                 "SenderName", "Addresses"});
    for (const auto& r : rows)
        ds.AddRow({std::to_string(r.AutoForwardID), std::to_string(100 + r.AutoForwardID), "Jo", r.MessageDateTime,
                   r.Caller, r.Company, r.Phone, r.Subject, "f", "f", std::to_string(r.MessageDetails),
                   std::to_string(r.MessageAction), r.PlainText, "", r.SenderName, r.Addresses});
    return ds;
}

inline TDataSet TextQueue(const std::vector<TTextRow>& rows)
{
    TDataSet ds({"AutoForwardID", "MessageID", "Recipients", "MessageDateTime", "Subject", "Urgent", "Private",
                 "PlainText", "SenderName", "Addresses"});
    for (const auto& r : rows)
        ds.AddRow({std::to_string(r.AutoForwardID), std::to_string(100 + r.AutoForwardID), "Jo", r.MessageDateTime,
                   r.Subject, "f", "f", r.PlainText, r.SenderName, r.Addresses});
    return ds;
}

inline std::string ReadFileText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh data folder (Global.ApplicationDataFolder) with its Logs folder,
// the main activity log pointed into it, and the local settings at their
// defaults. Log readers return the entry texts without time stamps.
class ShortMessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("orvalet-sm-" + CurrentTestFolderName());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "Logs");
        ResetGlobal();
        LocalSettings().Reset();
        Global.ApplicationDataFolder = dir.string();
        Global.LogFolder = (dir / "Logs").string();
        MainActivityLog().SetLogFilename((dir / "Logs" / "main.log").string());
    }
    void TearDown() override
    {
        MainActivityLog().SetLogFilename("");
        LocalSettings().Reset();
        ResetGlobal();
        std::filesystem::remove_all(dir);
    }

    std::string WriteTemplate(const std::string& name, const std::string& text)
    {
        auto path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    static std::vector<std::string> Entries(const std::filesystem::path& file, std::size_t stampLength)
    {
        std::vector<std::string> out;
        std::string text = ReadFileText(file);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            out.push_back(line.size() >= stampLength ? line.substr(stampLength) : line);
            start = end + 2;
        }
        return out;
    }
    // "yyyy-mm-dd  hh:mm:ss  " and "yyyy-mm-dd  hh:mm:ss:zzz - "
    std::vector<std::string> ProcessorLog() const { return Entries(dir / ("Orvalet" + FormatLogDate() + ".log"), 22); }
    std::vector<std::string> SMSLog() const { return Entries(dir / ("SMSLog" + FormatLogDate() + ".txt"), 22); }
    std::vector<std::string> MainLog() const { return Entries(dir / "Logs" / "main.log", 22); }
    std::vector<std::string> ErrorLog() const
    {
        return Entries(dir / "Logs" / ("Errors-" + FormatLogDate() + ".log"), 27);
    }

    // Every log file under the data folder, concatenated.
    std::string AllLogText() const
    {
        std::string all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file() && e.path().extension() != ".template")
                all += ReadFileText(e.path());
        return all;
    }

    // A queue that cannot be opened and the one main-log line it must leave.
    struct TOpenFailureCase {
        bool Phone;
        std::function<void()> Throw;
        std::string Expected;
    };
    // Each case on its own, from an empty main log: the queue of its kind
    // fails to open and the main log holds the expected line alone.
    void ExpectOpenFailuresLogged(TBatchChannelModule& module, TMemoryDataModule& data, const char* phoneQueue,
                                  const char* textQueue, const std::vector<TOpenFailureCase>& cases)
    {
        for (const auto& c : cases) {
            std::filesystem::remove(dir / "Logs" / "main.log");
            data.OpenFailures.clear();
            data.OpenFailures[c.Phone ? phoneQueue : textQueue] = c.Throw;
            c.Phone ? module.ProcessPhoneMessages() : module.ProcessTextMessages();
            EXPECT_EQ(MainLog(), std::vector<std::string>{c.Expected});
        }
    }

    static bool Contains(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static bool ContainsStart(const std::vector<std::string>& lines, const std::string& prefix)
    {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    std::filesystem::path dir;
};
