/*
 * Runs the service program as a child process against a test database, an HTTP stub and an SMTP
 * test server, then works out what was delivered. SetUp prepares data, folders, configuration and
 * stub answers; a test saves its settings and accounts, queues messages and starts the program.
 * Each queued message carries "entry-" and its position in Entries, so the text of a request or
 * mail leads back to the queue ID stored there. Arrivals are read from the stub's request list and
 * from the mails of current and earlier SMTP servers, and a mark taken by position in both
 * separates later arrivals from earlier ones.
 */
#include "tests/support/InstallationFixture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include "common/BwActivityLogs.h"

namespace fs = std::filesystem;

namespace {

// The captured number is an index into Entries, not a queue ID. The token consists of characters
// that form encoding leaves alone, so it can be searched for in a raw request body.
const std::regex kEntryToken(R"(entry-([0-9]+))");

}  // namespace

bool ContainsLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A missing field and an empty one both give an empty string, unlike FormValue, which reports a
// missing field as "<missing>". StubRecipient relies on this.
std::string FormField(const std::string& body, const std::string& name)
{
    const auto fields = FormFields(body);
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

bool ContainsLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    // rfind with position 0 can match only at the start of the line, so a prefix occurring further
    // in does not count.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The stub gives this answer to SMS and Pushover requests alike unless a test programs others; its
// status of 200 is what makes Accepted() true.
TStubAnswer AcceptedAnswer() { return TStubAnswer::PushoverAccepted("fault-test"); }

void InstallationTest::SetUp()
{
    Server().ResetData();
    fs::create_directories(Dir / "data");
    fs::create_directories(Dir / "run");
    Conf = Dir / "orvalet6.conf";
    WriteConf();
    Stub.SetAnswers(AcceptedAnswer());
}

// Replaces the whole file, so extra lines from an earlier call are lost unless passed again. Extra
// lines go last and need their own line ends.
void InstallationTest::WriteConf(const std::string& extraLines)
{
    testsupport::WriteSettingsFile(Conf, Server().LocalSettingsText() + "data_root = " + (Dir / "data") + "\n" +
                                     "runtime_dir = " + (Dir / "run") + "\n" +
                                     "pushover_api_url = " + Stub.Url("/1/messages.json") + "\n" + extraLines);
}

// Without a running SMTP server the port is saved as 0. StartSmtp therefore calls this again after
// each start, so that the account points at the new server's port.
void InstallationTest::SaveEmailAccount()
{
    Server().SaveSystemEmailSettings(TProcParams()
                                         .Add("PActive", true)
                                         .Add("PMailServer", "127.0.0.1")
                                         .Add("PMailPort", Smtp ? Smtp->Port() : 0)
                                         .Add("PAccountUsername", "")
                                         .Add("PAccountPassword", "")
                                         .Add("PUsernameNotRequired", true)
                                         .Add("PSecureConnection", false)
                                         .Add("PAuthentication", 0)
                                         .Add("PAuthenticationMethod", 0)
                                         .Add("PSenderEmail", "reception@example.test")
                                         .Add("PSenderName", "Reception")
                                         .Add("PUseTLS", 0));
}

void InstallationTest::StartSmtp(const TSmtpServerOptions& options)
{
    // The old server's mails are kept before it is destroyed. Positions in Mails() and the totals
    // in Mark() thus carry on across a restart: with 3 mails retired and 2 on the new server, the
    // mark says 5.
    if (Smtp) {
        for (auto& mail : Smtp->Messages())
            FRetiredMails.push_back(std::move(mail));
        Smtp.reset();
    }
    Smtp = std::make_unique<TSmtpTestServer>(options);
    SaveEmailAccount();
}

std::string InstallationTest::WriteTemplate(const std::string& name, const std::string& text)
{
    std::string path = Dir / name;
    testsupport::WriteFile(path, text);
    return path;
}

void InstallationTest::SaveSettings(bool email, bool sms, bool pushover)
{
    const std::string phone = WriteTemplate("phone.template", PhoneTemplate);
    const std::string text = WriteTemplate("text.template", TextTemplate);
    // The parameters are not numbered in the order of use: $1 is SMS, $2 Pushover, $3 the phone
    // template's path, $4 email, $5 the text template's path and $6 the subject format. All three
    // channels share the two template files.
    Server().Sql("SELECT \"SaveOrvaletSettings\"(\"PActive\" => true, \"PProcessEmails\" => $4::boolean, "
                 "\"PProcessSMS\" => $1::boolean, \"PProcessPushover\" => $2::boolean, \"PProcessCheckTime\" => 1, "
                 "\"PTempDirectory\" => '', \"PDetailedLog\" => false, \"PLimitLogs\" => false, "
                 "\"PMaximumLogCount\" => 30, \"PLogSMSRequests\" => false, \"PAutoRefreshLog\" => false, "
                 "\"PAutoRefreshMessageQueue\" => false, \"PEmailSubjectFormat\" => $6::integer, "
                 "\"PEmailSubject\" => 'Forwarded', \"PEmailSubjectField\" => 0, "
                 "\"PEmailPhoneMessageTemplate\" => $3, \"PEmailTextMessageTemplate\" => $5, "
                 "\"PSMSPhoneMessageTemplate\" => $3, \"PSMSTextMessageTemplate\" => $5, "
                 "\"PPushoverPhoneMessageTemplate\" => $3, \"PPushoverTextMessageTemplate\" => $5, "
                 "\"PDoServiceCheck\" => false)",
                 {sms ? "true" : "false", pushover ? "true" : "false", phone, email ? "true" : "false", text,
                  std::to_string(EmailSubjectFormat)});
}

// The gateway's address is part of the saved settings, whereas the Pushover address comes from the
// configuration file that WriteConf writes.
void InstallationTest::SaveGateway()
{
    Server().SaveSystemSMSSettings(TProcParams()
                                       .Add("PProviderID", 1)
                                       .Add("PProvider", "Clickatell")
                                       .Add("PEnabled", true)
                                       .Add("PUsername", "desk")
                                       .Add("PPassword", "gateway-pw")
                                       .Add("PHTTPAPIID", "31")
                                       .Add("PSenderID", "")
                                       .Add("PCallbackPort", "")
                                       .Add("PGatewayURL", Stub.Url("/http/sendmsg")));
}

void InstallationTest::SavePushoverKeys()
{
    Server().SaveSystemPushoverSettings(
        TProcParams().Add("PActive", true).Add("PApplicationKey", "app-token").Add("PUserKey", "user-key"));
}

// The addresses are used exactly as given, without a number or domain added. Returns the new
// entry's queue ID.
int InstallationTest::Queue(int method, TMessageKind kind, const std::string& addresses)
{
    QueueRange(method, kind, 1, addresses, false);
    return Entries.back();
}

void InstallationTest::QueueMany(int method, TMessageKind kind, int count, const std::string& addressPrefix)
{
    QueueRange(method, kind, count, addressPrefix, true);
}

// Adds the messages and queues them in one statement (one session for all).
void InstallationTest::QueueRange(int method, TMessageKind kind, int count, const std::string& addresses, bool numbered)
{
    const std::string add =
        kind == TMessageKind::Phone
            ? "\"AddPhoneMessage\"(\"PRecipients\" => 'Jo', \"PCaller\" => 'Ann', \"PSubject\" => 'Call', "
              "\"PPlainText\" => 'entry-' || g, \"PSenderName\" => 'Tom')"
            : "\"AddTextMessage\"(\"PRecipients\" => 'Jo', \"PSubject\" => 'Note', "
              "\"PPlainText\" => 'entry-' || g, \"PSenderName\" => 'Tom')";
    // Numbering continues from the entries already queued, so g is the index each new ID will have
    // in Entries. A count of 0 makes the series empty and queues nothing.
    const int first = static_cast<int>(Entries.size());
    const std::string suffix = method == kEmail ? " || '@example.test'" : "";
    TDataSet rows = Server().Sql(
        "SELECT g, \"QueueMessage\"(" + add + ", $1::integer, $2 || CASE WHEN $5::boolean THEN g::text" + suffix + " ELSE '' END)"
        " AS id FROM generate_series($3::integer, $4::integer) g ORDER BY g",
        {std::to_string(method), addresses, std::to_string(first), std::to_string(first + count - 1),
         numbered ? "true" : "false"});
    for (; !rows.Eof(); rows.Next()) {
        // Arrivals are traced by this index, so a row out of step would credit deliveries to the
        // wrong entry; stopping here prevents that.
        if (rows.AsInteger("g") != static_cast<int>(Entries.size()))
            throw std::runtime_error("entries queued out of order");
        Entries.push_back(rows.AsInteger("id"));
    }
}

std::unique_ptr<testsupport::TChildProcess> InstallationTest::Start(const std::vector<std::string>& switches,
                                                                    std::map<std::string, std::string> extraEnv)
{
    std::vector<std::string> argv = {ORVALET6_PATH};
    argv.insert(argv.end(), switches.begin(), switches.end());
    // Set after the caller's variables are taken over, so the fixture's configuration wins over an
    // ORVALET_CONF passed in extraEnv.
    extraEnv["ORVALET_CONF"] = Conf;
    return std::make_unique<testsupport::TChildProcess>(argv, extraEnv, Dir.Path());
}

int InstallationTest::RunOnce() { return Start({"--run-once"})->Wait(); }

std::set<int> InstallationTest::Unmarked()
{
    std::set<int> ids;
    TDataSet rows = Server().Sql("SELECT \"AutoForwardID\" FROM \"AutoForwardQueue\" WHERE NOT \"MarkedForDeletion\"");
    for (; !rows.Eof(); rows.Next())
        ids.insert(rows.AsInteger("AutoForwardID"));
    return ids;
}

// Counts rows marked for deletion too, which Unmarked() leaves out.
int InstallationTest::QueueRows() { return Server().Sql("SELECT count(*) AS n FROM \"AutoForwardQueue\"").AsInteger("n"); }

TArrivalMark InstallationTest::Mark()
{
    return {static_cast<std::size_t>(Stub.Count()), FRetiredMails.size() + (Smtp ? Smtp->Count() : 0)};
}

// Returns without a verdict when enough requests have come, when the given process has ended or
// after one minute; the caller has to check which it was. With a null process only the count and
// the time limit apply.
void InstallationTest::WaitForStubRequests(int count, testsupport::TChildProcess* process)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (Stub.Count() < count && !(process && process->TryWait()) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Counts every stub request, including refused and dropped ones, so the result can be higher than
// the number of IDs from ArrivedSince.
int InstallationTest::ReceivedSince(const TArrivalMark& mark)
{
    const TArrivalMark now = Mark();
    return static_cast<int>(now.StubRequests - mark.StubRequests + now.Mails - mark.Mails);
}

// Retired mails come first, then those of the running server, which is the order the positions in
// a TArrivalMark depend on.
std::vector<nlohmann::json> InstallationTest::Mails() const
{
    std::vector<nlohmann::json> all = FRetiredMails;
    if (Smtp)
        for (auto& mail : Smtp->Messages())
            all.push_back(std::move(mail));
    return all;
}

// Lists stub arrivals before mails, so the order across the two is not that of time. An entry
// delivered twice appears twice, and texts without an entry token are skipped.
std::vector<int> InstallationTest::ArrivedSince(const TArrivalMark& mark)
{
    std::vector<int> ids;
    auto note = [&](const std::string& text) {
        std::smatch m;
        if (std::regex_search(text, m, kEntryToken))
            ids.push_back(Entries.at(std::stoul(m[1].str())));
    };
    const auto requests = Stub.Requests();
    for (std::size_t i = mark.StubRequests; i < requests.size(); ++i)
        if (requests[i].Accepted())
            note(requests[i].Body);
    const auto mails = Mails();
    for (std::size_t i = mark.Mails; i < mails.size(); ++i)
        note(mails[i].value("body", ""));
    return ids;
}

std::map<int, int> InstallationTest::ArrivalCounts()
{
    // The empty mark starts at the first request and mail. A value of 2 means a duplicate
    // delivery; an entry that never arrived has no key at all, rather than a 0.
    std::map<int, int> counts;
    for (int id : ArrivedSince({}))
        ++counts[id];
    return counts;
}

namespace {

// The entry a request or mail text names; -1 when none.
int EntryNamed(const std::vector<int>& entries, const std::string& text)
{
    std::smatch m;
    // A number with no matching position in Entries makes at() throw instead of being taken for
    // -1.
    return std::regex_search(text, m, kEntryToken) ? entries.at(std::stoul(m[1].str())) : -1;
}

// Looks for the "to" field first and falls back to "device"; a body with neither gives an empty
// recipient.
std::string StubRecipient(const std::string& body)
{
    std::string to = FormField(body, "to");
    return to.empty() ? FormField(body, "device") : to;
}

}  // namespace

std::map<std::pair<int, std::string>, int> InstallationTest::RecipientArrivals()
{
    std::map<std::pair<int, std::string>, int> counts;
    for (const auto& r : Stub.Requests())
        if (r.Accepted())
            ++counts[{EntryNamed(Entries, r.Body), StubRecipient(r.Body)}];
    // One mail counts once for each envelope recipient, so a mail to two addresses adds two keys
    // here but a single arrival in ArrivalCounts.
    for (const auto& mail : Mails())
        for (const auto& rcpt : mail.value("rcpt_tos", nlohmann::json::array()))
            ++counts[{EntryNamed(Entries, mail.value("body", "")), rcpt.get<std::string>()}];
    return counts;
}

// Counts attempts, whatever the stub answered, and leaves mails out. A request answered 500 and
// then repeated with 200 gives 2 here and 1 in RecipientArrivals.
std::map<std::pair<int, std::string>, int> InstallationTest::RecipientRequests()
{
    std::map<std::pair<int, std::string>, int> counts;
    for (const auto& r : Stub.Requests())
        ++counts[{EntryNamed(Entries, r.Body), StubRecipient(r.Body)}];
    return counts;
}

std::vector<std::string> InstallationTest::HeldLines(const std::vector<std::string>& log)
{
    std::vector<std::string> lines;
    for (const auto& line : log)
        if (line.rfind("ERROR (E900): ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// Lies below the data_root that WriteConf sets, so the log readers find only what a program
// started with that configuration wrote.
std::string InstallationTest::DataFolder() const { return Dir / "data/Brellwick Software/Orvalet6"; }

std::vector<std::string> InstallationTest::ActivityLog() const
{
    return testsupport::ActivityEntries(DataFolder() + "/Logs/Orvalet" + FormatLogDate() + ".log");
}

std::vector<std::string> InstallationTest::ErrorLog() const
{
    return testsupport::ErrorEntries(DataFolder() + "/Logs/Errors-" + FormatLogDate() + ".log");
}

// This log is in the data folder itself, not in its Logs subfolder like the other two.
std::string InstallationTest::ProcessorLog() const
{
    return testsupport::ReadFile(DataFolder() + "/Orvalet" + FormatLogDate() + ".log");
}

std::string InstallationTest::AllLogs() const
{
    std::string all;
    // With an error code, a folder that cannot be opened yields no files instead of an exception,
    // and the result is then empty.
    std::error_code ec;
    // Every installation's logs in the test's folder (a test may run a second
    // one beside the first), not the binary ledger.
    for (const auto& e : fs::recursive_directory_iterator(Dir.Path(), ec))
        if (e.is_regular_file() && e.path().extension() == ".log")
            all += "== " + e.path().string() + "\n" + testsupport::ReadFile(e.path().string());
    return all;
}
