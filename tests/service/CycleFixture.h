/*
 * Builds a TfrmMain on a temporary folder, clearing the process-wide globals and local settings
 * before and after each test. SetUp constructs the form and fills the settings in dm but does not
 * start the service, so a test can still change dm before it calls Start. From there a test moves
 * now and today, drives frm, and checks the calls list and the log files under Global.LogFolder.
 * The data module and the channel modules from the factories are handed the same list, which keeps
 * the order of calls across them visible.
 */
#pragma once
// A started TfrmMain over in-memory stand-ins, in a temporary data folder, with
// a hand-driven clock and date.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "common/BwActivityLogs.h"
#include "service/Globals.h"
#include "common/LocalSettings.h"
#include "service/Main.h"
#include "tests/support/FakeChannelModule.h"
#include "tests/support/MemoryDataModule.h"
#include "service/ServiceLog.h"
#include "tests/support/TestSupport.h"
#include "common/WallClock.h"

// Member order matters: frm is declared last and so destroyed first, before dm, calls and the
// clocks that it or its modules refer to.
class CycleTest : public ::testing::Test {
protected:
    using TTimePoint = TActivityTimer::TTimePoint;

    void SetUp() override
    {
        ResetGlobal();
        LocalSettings().Reset();
        LocalSettings().Set("data_root", dir.Path());
        LocalSettings().Set("server_address", "127.0.0.1");
        // The lambda reads now at each call, so a test advances the form's clock just by assigning
        // to now.
        frm = std::make_unique<TfrmMain>(dm, Factories(), [this] { return now; });
        CompleteSettings();
    }

    void TearDown() override
    {
        // The form is destroyed while the globals, settings and log name it ran with are still in
        // place; only then are they cleared.
        frm.reset();
        MainActivityLog().SetLogFilename({});
        LocalSettings().Reset();
        ResetGlobal();
    }

    // Noon (local time) of a "yyyy-mm-dd" date.
    static TWallTime LocalNoon(const std::string& date)
    {
        std::tm tm{};
        tm.tm_year = std::stoi(date.substr(0, 4)) - 1900;
        tm.tm_mon = std::stoi(date.substr(5, 2)) - 1;
        tm.tm_mday = std::stoi(date.substr(8, 2));
        tm.tm_hour = 12;
        // With -1 mktime works out itself whether daylight saving time applies. "2030-01-01"
        // becomes year 130, month 0, day 1, hour 12.
        tm.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&tm));
    }

    // Each factory also leaves a plain pointer to its new module in email, sms or pushover. The
    // caller owns the module, so that pointer is null before the factory runs and must not be used
    // once the module is destroyed.
    TChannelModuleFactories Factories()
    {
        auto make = [this](const char* name, TFakeModule** slot) {
            return [this, name, slot]() -> std::unique_ptr<TChannelModule> {
                auto m = std::make_unique<TFakeModule>(name, calls);
                *slot = m.get();
                return m;
            };
        };
        return {make("Email", &email), make("SMS", &sms), make("Pushover", &pushover)};
    }

    // Active, all three channels on, every setting present, templates on disk.
    void CompleteSettings()
    {
        TOrvaletSettings& s = dm.Settings;
        s = TOrvaletSettings{};
        s.Active = true;
        s.ProcessEmails = s.ProcessSMS = s.ProcessPushover = true;
        s.ProcessCheckTime = 5;
        s.LimitLogs = false;
        // Paired by index with paths: entry 2, "sp", becomes sp.template and is stored in
        // SMSPhoneMessageTemplate. Both arrays must keep the same order.
        const char* names[] = {"ep", "et", "sp", "st", "pp", "pt"};
        std::string* paths[] = {&s.EmailPhoneMessageTemplate,    &s.EmailTextMessageTemplate,
                                &s.SMSPhoneMessageTemplate,      &s.SMSTextMessageTemplate,
                                &s.PushoverPhoneMessageTemplate, &s.PushoverTextMessageTemplate};
        for (int i = 0; i < 6; ++i) {
            *paths[i] = dir / (std::string(names[i]) + ".template");
            testsupport::WriteFile(*paths[i], "<message>\r\n");
        }
        dm.Email.MailServer = "smtp.example.test";
        dm.Email.MailPort = 25;
        dm.Email.AccountUsername = "user";
        dm.Email.AccountPassword = "secret";
        dm.Email.SenderEmail = "reception@example.test";
        dm.SMS.Provider = "Clickatell";
        dm.Pushover.ApplicationKey = "app";
        dm.Pushover.UserKey = "user";
    }

    void Start()
    {
        frm->NtServiceStart();
        // Drops the calls made during start-up, so a test sees only what its own steps cause.
        calls.clear();
    }

    std::string ActivityLogPath(const std::string& date) const
    {
        return Global.LogFolder + "/Orvalet" + date + ".log";
    }
    // The entries of the activity log after the three start lines.
    std::vector<std::string> CycleEntries(const std::string& date) const
    {
        auto all = testsupport::ActivityEntries(ActivityLogPath(date));
        // Only the start date's log has the start lines. With five entries there the last two are
        // returned; with fewer than three, all are, so an incomplete start still shows.
        std::size_t skip = date == startDate && all.size() >= 3 ? 3 : 0;
        return {all.begin() + static_cast<long>(skip), all.end()};
    }
    std::vector<std::string> CycleEntries() const { return CycleEntries(startDate); }
    std::vector<std::string> ErrorEntries() const
    {
        return testsupport::ErrorEntries(Global.LogFolder + "/Errors-" + FormatLogDate() + ".log");
    }

    testsupport::TTempDir dir{"cycle"};
    TStringList calls;
    TMemoryDataModule dm{calls};
    TFakeModule* email = nullptr;
    TFakeModule* sms = nullptr;
    TFakeModule* pushover = nullptr;
    TTimePoint now = TTimePoint(std::chrono::hours(1000));
    const std::string startDate = "2030-01-01";
    // Separate from now: advancing one does not move the other, so a test that crosses midnight
    // must change both.
    std::string today = startDate;
    // The wall clock stands at noon of today.
    TWallClockOverride wallClock{[this] { return LocalNoon(today); }};
    std::unique_ptr<TfrmMain> frm;
};
