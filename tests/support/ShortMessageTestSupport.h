#pragma once
// The shared base of the SMS and Pushover tests: the service's surroundings
// in a temporary data folder, one HTTP stub for the suite, queue rows with a
// phone number for address, and the logs read back without time stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/ChannelBatches.h"
#include "tests/support/HttpStub.h"
#include "tests/support/MemoryDataModule.h"
#include "tests/support/QueueRows.h"
#include "tests/support/ServiceEnvironment.h"
#include "tests/support/TestSupport.h"

// A queued phone message as the short-message tests send it.
struct TPhoneRow : TQueueRow {
    TPhoneRow()
    {
        Addresses = "+15550001\r\n";
        Recipients = "Jo";
        Caller = "Ann Lee";
        Company = "Acme";
        Subject = "Invoice";
        Urgent = false;
        PlainText = "Call back";
        SenderName = "Tom";
    }
};

// A queued text message as the short-message tests send it: the same, with a
// subject and a text of its own.
struct TTextRow : TPhoneRow {
    TTextRow()
    {
        Subject = "Meeting";
        PlainText = "At noon";
    }
};

// A fresh data folder (Global.ApplicationDataFolder) with its Logs folder,
// the main activity log pointed into it, and the local settings at their
// defaults. Log readers return the entry texts without time stamps.
class ShortMessageTest : public TWithHttpStub<> {
protected:
    void SetUp() override
    {
        TWithHttpStub::SetUp();
        FEnvironment = std::make_unique<TServiceEnvironment>();
        dir = FEnvironment->Root().Path();
    }
    void TearDown() override { FEnvironment.reset(); }

    std::string WriteTemplate(const std::string& name, const std::string& text)
    {
        return FEnvironment->WriteTemplate(name, text);
    }

    std::vector<std::string> ProcessorLog() const
    {
        return testsupport::ActivityEntries(OrvaletLogIn(dir.string(), FormatLogDate()));
    }
    std::vector<std::string> SMSLog() const
    {
        return testsupport::ActivityEntries(SMSLogIn(dir.string(), FormatLogDate()));
    }
    std::vector<std::string> MainLog() const { return testsupport::ActivityEntries(Global.ActivityLogFilename); }
    std::vector<std::string> ErrorLog() const
    {
        return testsupport::ErrorEntries(Global.LogFolder + "/Errors-" + FormatLogDate() + ".log");
    }

    // Every log file under the data folder, concatenated.
    std::string AllLogText() const
    {
        std::string all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file() && e.path().extension() != ".template")
                all += testsupport::ReadFile(e.path());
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
            std::filesystem::remove(Global.ActivityLogFilename);
            CloseLogFiles();  // as at the end of a cycle: a deleted log is noticed within a second otherwise
            const std::string failing = c.Phone ? phoneQueue : textQueue;
            data.OnOpen = [&](const std::string& procedure) {
                if (procedure == failing)
                    c.Throw();
            };
            c.Phone ? module.ProcessPhoneMessages() : module.ProcessTextMessages();
            EXPECT_EQ(MainLog(), std::vector<std::string>{c.Expected});
        }
        data.OnOpen = nullptr;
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

private:
    std::unique_ptr<TServiceEnvironment> FEnvironment;
};
