// Orvalet6: the message-forwarding service.
//
//   Orvalet6                      run the service in the foreground until SIGTERM or SIGINT
//   Orvalet6 /install|--install   register with systemd (orvalet6.service)
//   Orvalet6 --run-once           start, one processing cycle, stop
//   Orvalet6 --send-test CHANNEL RECIPIENT, --history [--json] QUERY
//   ...                           see kSwitches below
#include <clocale>
#include <ctime>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include "common/CommandChannel.h"
#include "common/CommandChannelSupport.h"
#include "common/Credentials.h"
#include "common/DataFolder.h"
#include "common/DeliveryHistory.h"
#include "common/DeliveryLedger.h"
#include "common/LocalSettings.h"
#include "common/Version.h"
#include "service/ChannelModuleFactories.h"
#include "service/DataModuleDatabase.h"
#include "service/DefaultTemplates.h"
#include "service/HistoryReport.h"
#include "service/Main.h"
#include "service/ServiceHost.h"
#include "service/SystemdUnit.h"

namespace {

// Reads the local settings file; false (after a message) when it is malformed.
bool LoadLocalSettings()
{
    try {
        LocalSettings().Load(TLocalSettings::DefaultPath());
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Orvalet6: " << e.what() << '\n';
        return false;
    }
}

// The service object with the real data module and channel modules.
struct TServiceObjects {
    std::unique_ptr<TdmMain> DataModule = CreateDataModule();
    TfrmMain Service{*DataModule, ChannelModuleFactories(*DataModule)};
};

int RunService()
{
    if (!LoadLocalSettings()) {
        sd_notify(0, "STATUS=Start-up failed: the local settings file is not valid");
        return 1;
    }
    TServiceObjects objects;
    return TServiceHost::RunUntilSignal(objects.Service);
}

int RunOnce()
{
    if (!LoadLocalSettings())
        return 1;
    TServiceObjects objects;
    try {
        objects.Service.NtServiceStart();
    } catch (const std::exception& e) {
        std::cerr << "Orvalet6: start-up failed: " << e.what() << '\n';
        return 1;
    }
    bool connected = objects.Service.ProcessMessageQueue();
    objects.Service.NtServiceStop();
    return connected ? 0 : 1;
}

int SendNow()
{
    if (!LoadLocalSettings())
        return 1;
    TSendResult result = SendCommand(DefaultRuntimeDir(), kServiceCommandPort, 0, "SEND_NOW");
    for (const auto& problem : result.Problems)
        std::cerr << "Orvalet6: " << problem << '\n';
    std::cout << "Requests handled by " << result.Delivered << " running service(s).\n";
    // SENT: a cycle ran for it; BUSY: one was already running and this one
    // was not run; NOT_SENT: the service could not reach the database.
    for (const auto& answer : result.Answers)
        if (!answer.empty())
            std::cout << "Answer: " << answer << '\n';
    if (result.Delivered == 0 && result.Problems.empty())
        std::cerr << "Orvalet6: no running Orvalet service was reached (none listens in "
                  << channel::PortFolder(DefaultRuntimeDir(), kServiceCommandPort) << ")\n";
    // Nothing reached, or a listener that could not be: the caller learns it.
    return result.Delivered > 0 && result.Problems.empty() ? 0 : 1;
}

// Sends one test message in this process, with the settings in the database
// as a cycle reads them, and prints the outcome and the transcript.
int SendTest(const std::string& channelName, const std::string& recipient)
{
    if (!LoadLocalSettings())
        return 1;
    const auto channel = TestChannelFromName(channelName);
    if (!channel) {
        std::cerr << "Orvalet6: --send-test takes email, sms or pushover, then the recipient\n";
        return 2;
    }
    if (std::string problem = TestRecipientProblem(recipient); !problem.empty()) {
        std::cerr << "Orvalet6: " << problem << '\n';
        return 2;
    }
    TServiceObjects objects;
    try {
        objects.Service.PrepareForCommand();
    } catch (const std::exception& e) {
        std::cerr << "Orvalet6: start-up failed: " << e.what() << '\n';
        return 1;
    }
    const TTestMessageReport report = objects.Service.SendTestMessage({*channel, recipient});
    std::cout << report.Text() << std::flush;
    return report.Passed() ? 0 : 1;
}

// Prints what the delivery ledger knows of an entry (by its AutoForwardID) or
// of the last week's entries for a recipient.
int ShowHistory(const std::string& query, bool json)
{
    if (!LoadLocalSettings())
        return 1;
    try {
        TDeliveryHistory history(TDeliveryLedger::PathIn(DataFolder()));
        const auto entries = HistoryFor(history, query, std::time(nullptr));
        std::cout << (json ? HistoryJson(entries) : HistoryText(entries)) << std::flush;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Orvalet6: " << e.what() << '\n';
        return 1;
    }
}

int Install()
{
    if (!LoadLocalSettings())
        return 1;
    try {
        InstallService(std::cout);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Orvalet6: " << e.what() << '\n';
        return 1;
    }
}

int Uninstall()
{
    try {
        UninstallService(std::cout);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Orvalet6: " << e.what() << '\n';
        return 1;
    }
}

// Reads a credential from standard input (one trailing line end dropped) and
// prints its stored form under the key of the local settings.
int EncipherCredentialFromInput()
{
    if (!LoadLocalSettings())
        return 1;
    std::string plain(std::istreambuf_iterator<char>(std::cin), {});
    if (!plain.empty() && plain.back() == '\n')
        plain.pop_back();
    if (!plain.empty() && plain.back() == '\r')
        plain.pop_back();
    try {
        std::cout << EncipherCredential(plain) << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Orvalet6: " << e.what() << '\n';
        return 1;
    }
}

// Puts the six default templates into the data folder, keeping any that exist.
int WriteDefaultTemplatesToDataFolder()
{
    if (!LoadLocalSettings())
        return 1;
    try {
        WriteDefaultTemplates(DataFolder(), std::cout);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Orvalet6: " << e.what() << '\n';
        return 1;
    }
}

// Starts a new, empty delivery ledger where the old one went missing (the
// service does not make one on its own there). Run as the service's user,
// so the file is the service's own.
int NewLedger()
{
    if (!LoadLocalSettings())
        return 1;
    const std::string path = TDeliveryLedger::PathIn(DataFolder());
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        std::cerr << "Orvalet6: a delivery ledger exists at " << path << "; nothing was changed.\n";
        return 1;
    }
    std::cout << "A new delivery ledger knows nothing of what went out before: recipients of entries that were\n"
                 "partly delivered, or delivered but not yet marked in the queue, may get them again, and held\n"
                 "recipients are tried again.\n";
    try {
        TDeliveryLedger ledger(path, TLedgerCreation::Allowed);
        std::cout << "New delivery ledger: " << path << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Orvalet6: " << e.what() << '\n';
        return 1;
    }
}

int ShowVersion()
{
    std::cout << "Orvalet6 " << TfrmMain::VersionText() << '\n';
    return 0;
}

int ShowHelp();

// Every command-line switch: its spellings, a line of help and what it runs.
struct TSwitch {
    const char* Names[2];
    const char* Help;
    int (*Run)();
};

const TSwitch kSwitches[] = {
    {{"--install", "/install"}, "write and enable the systemd unit orvalet6.service", &Install},
    {{"--uninstall", "/uninstall"}, "stop, disable and remove the systemd unit", &Uninstall},
    {{"--run-once", nullptr}, "start, run one processing cycle, stop; exit 0 when the database was reached", &RunOnce},
    {{"--send-now", nullptr}, "ask every running service to process its queue now; exit 1 when none was reached",
     &SendNow},
    {{"--encipher-credential", nullptr}, "read a credential (the database's, an OAuth2 secret) from standard input, print its stored form",
     &EncipherCredentialFromInput},
    {{"--write-default-templates", nullptr}, "write the six default templates into the data folder, keeping existing ones",
     &WriteDefaultTemplatesToDataFolder},
    {{"--new-ledger", nullptr},
     "start a new delivery ledger where it went missing (as the service's user); may re-send partly delivered entries",
     &NewLedger},
    {{"--version", nullptr}, "print the version", &ShowVersion},
    {{"--help", "-h"}, "print this help", &ShowHelp},
};

int ShowHelp()
{
    std::cout << "Usage: Orvalet6 [switch]\n"
                 "Without a switch the Orvalet 6 Service runs in the foreground until SIGTERM or SIGINT.\n\n";
    for (const auto& s : kSwitches) {
        std::string names = s.Names[0];
        if (s.Names[1])
            names += std::string(", ") + s.Names[1];
        std::printf("  %-34s %s\n", names.c_str(), s.Help);
    }
    std::printf("  %-34s %s\n", "--print-unit PATH", "print the systemd unit for the program installed at PATH");
    std::printf("  %-34s %s\n", "--send-test email|sms|pushover TO",
                "send one test message with the saved settings, print the transcript; exit 1 when it failed");
    std::printf("  %-34s %s\n", "--history [--json] ID|RECIPIENT",
                "print every attempt for an AutoForwardID or a recipient (partly typed) of the last week");
    std::cout << "\nLocal settings: " << TLocalSettings::DefaultPath() << " (environment variable ORVALET_CONF)\n";
    std::size_t count = 0;
    const TLocalSettingKey* keys = TLocalSettings::Keys(count);
    for (std::size_t i = 0; i < count; ++i)
        std::printf("  %-34s %s\n", keys[i].Name, keys[i].Meaning);
    std::fflush(stdout);
    return 0;
}

const TSwitch* FindSwitch(const std::string& arg)
{
    for (const auto& s : kSwitches)
        for (const char* name : s.Names)
            if (name && arg == name)
                return &s;
    return nullptr;
}

// Prints the unit file for the program at execPath (packaging builds the
// packaged unit this way, so it is the same text that /install writes).
int PrintUnit(const std::string& execPath)
{
    std::cout << BuildUnitFile(execPath, "");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Dates and times in messages follow the machine's regional settings, and
    // logs are written in its character set.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_TIME, "");
    if (argc == 1)
        return RunService();
    if (argc == 3 && std::string(argv[1]) == "--print-unit")
        return PrintUnit(argv[2]);
    const std::string first = argv[1];
    if (argc == 4 && first == "--send-test")
        return SendTest(argv[2], argv[3]);
    if (argc == 3 && first == "--history")
        return ShowHistory(argv[2], false);
    if (argc == 4 && (first == "--history" || first == "--json") &&
        std::string(argv[2]) == (first == "--json" ? "--history" : "--json"))
        return ShowHistory(argv[3], true);
    const TSwitch* s = argc == 2 ? FindSwitch(argv[1]) : nullptr;
    if (!s) {
        std::cerr << "Orvalet6: unknown arguments; see Orvalet6 --help\n";
        return 2;
    }
    return s->Run();
}
