// The Pushover provider and module against a local stand-in for the message
// API: per-device and per-message sending, logs, marking and the outcome.
#include <gtest/gtest.h>

#include <map>

#include "common/BwActivityLogs.h"
#include "service/pushover/BwPushoverMessages.h"
#include "service/pushover/PushoverModule.h"
#include "tests/support/HttpStub.h"
#include "tests/support/ShortMessageTestSupport.h"

namespace {

// Keys under which the module tests file their rows in the data module, one for each kind of
// message.
const char* kPhoneQueue = "GetAutoForwardPushoverPhoneMessages";
const char* kTextQueue = "GetAutoForwardPushoverTextMessages";

TStubAnswer Accepted(const std::string& id = "req-1") { return TStubAnswer::PushoverAccepted(id); }
TStubAnswer Refused(const std::string& error)
{
    return TStubAnswer::Json(R"({"status":0,"errors":[")" + error + R"("],"request":"req-x"})", 400);
}

class PushoverTest : public ShortMessageTest {
protected:
    void SetUp() override
    {
        ShortMessageTest::SetUp();
        // Acceptance is the standing answer, so a test sets answers of its own only where it needs
        // something else.
        stub->SetAnswers(Accepted());
        LocalSettings().Set("pushover_api_url", stub->Url("/1/messages.json"));
    }

    // Writes the template file and returns a provider without rows. The caller sets DataSource to
    // a data set of its own, which must live until processing is over.
    std::unique_ptr<TPushoverProvider> Provider(const std::string& tmpl)
    {
        auto p = std::make_unique<TPushoverProvider>();
        p->Account.ApplicationKey = "app";
        p->Account.UserKey = "usr";
        p->TemplateFilename = WriteTemplate("push.template", tmpl);
        // The ampersand is deliberate test data: it separates fields in a form body, so a message
        // sent without encoding would be cut off at this label.
        p->Labels.Phoned = "&Phoned";
        return p;
    }

    // Decodes the form bodies in the order they arrived, so index 0 is the first device's request.
    std::vector<std::map<std::string, std::string>> Sent()
    {
        std::vector<std::map<std::string, std::string>> out;
        for (const auto& r : stub->Requests())
            out.push_back(FormFields(r.Body));
        return out;
    }

};

// Each device gets its own notification, filled from the template as read:
// a subject holding a tag that was already filled stays as written.
TEST_F(PushoverTest, PhoneMessageGoesToEachDeviceFromAFreshTemplate)
{
    // The caller tag is filled before the subject brings in a second one, which therefore stays as
    // text. If the second device's message were made from the first one's filled text, that tag
    // would become Ann Lee; equal texts for both devices show that it is not.
    auto p = Provider("<caller> <calldetails>: <subject>");
    TPhoneRow row;
    row.AutoForwardID = 21;
    row.Addresses = "iphone\r\ndesktop";
    row.Subject = "about <caller>";
    TDataSet rows = PhoneQueue({row});
    p->DataSource = &rows;
    p->ProcessPhoneMessages();

    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    const std::string text = "Ann Lee &Phoned: about <caller>\r\n";
    EXPECT_EQ(sent[0], (std::map<std::string, std::string>{
                           {"token", "app"}, {"user", "usr"}, {"message", text}, {"title", "about <caller>"},
                           {"device", "iphone"}}));
    EXPECT_EQ(sent[1]["device"], "desktop");
    EXPECT_EQ(sent[1]["message"], text);
    // The entry is listed once although two devices received it, and the log counts one message
    // but two request IDs.
    EXPECT_EQ(p->MessageList(), TMessageList{"21"});
    EXPECT_TRUE(p->ProcessingSuccessful());
    EXPECT_EQ(ProcessorLog(), (std::vector<std::string>{"Sending 1 message...", "Pushover request ID: req-1",
                                                        "Pushover request ID: req-1"}));
}

// One row with the devices a and b, the answers they meet, and the result. The error log is
// compared as a whole, so a line too many fails as well as one missing.
struct TPhoneOutcomeCase {
    const char* Name;
    std::vector<TStubAnswer> Answers;  // one per device
    bool Delivered;
    std::vector<std::string> ExpectedErrorLog;
};

// Each device has its own outcome: the entry is done only when every device
// has it; a refusal holds its device (one E900 line), a 503 waits for the retry.
TEST_F(PushoverTest, EachDeviceHasItsOwnOutcome)
{
    const std::string held = "ERROR (E900): AutoForwardID: 1 - Pushover to ";
    // The second device is tried whatever the first one met: two refusals give two pairs of lines.
    // The 503 leaves only its E703 line, with no held line, because that device is to be tried
    // again. In both cases with one device accepted, the entry still stays off the list.
    const TPhoneOutcomeCase cases[] = {
        {"first refused, second accepted",
         {Refused("device name is not valid"), Accepted()},
         false,
         {"ERROR (E703): HTTP 400: device name is not valid", held + "a held: HTTP 400: device name is not valid"}},
        {"both refused",
         {Refused("device name is not valid"), Refused("user is over quota")},
         false,
         {"ERROR (E703): HTTP 400: device name is not valid", held + "a held: HTTP 400: device name is not valid",
          "ERROR (E703): HTTP 400: user is over quota", held + "b held: HTTP 400: user is over quota"}},
        {"first answered with 503, second accepted",
         {TStubAnswer::Text("", 503), Accepted()},
         false,
         {"ERROR (E703): HTTP 503: Pushover gave an unexpected answer (HTTP 503): (empty)"}},
        {"both accepted", {Accepted(), Accepted()}, true, {}},
    };
    for (const auto& c : cases) {
        // The error log is compared exactly, so lines of the case before must be gone.
        std::filesystem::remove_all(dir / "Logs");
        std::filesystem::create_directories(dir / "Logs");
        CloseLogFiles();  // as at the end of a cycle: a deleted log is noticed within a second otherwise
        stub->Reset();
        // The listed answers are used up first, one for each request; after them the standing
        // answer applies.
        stub->SetAnswers(Accepted(), c.Answers);
        auto p = Provider("<caller>");
        TPhoneRow row;
        // The line break at the end adds no third device.
        row.Addresses = "a\r\nb\r\n";
        TDataSet rows = PhoneQueue({row});
        p->DataSource = &rows;
        p->ProcessPhoneMessages();
        EXPECT_EQ(p->MessageList(), c.Delivered ? TMessageList{"1"} : TMessageList{}) << c.Name;
        EXPECT_EQ(p->ProcessingSuccessful(), c.Delivered) << c.Name;
        EXPECT_EQ(ErrorLog(), c.ExpectedErrorLog) << c.Name;
    }
    // This line was written in the second case, so the check relies on the processor log not being
    // among the files cleared between cases.
    EXPECT_TRUE(Contains(ProcessorLog(), "ERROR (E703): HTTP 400: user is over quota"));
}

TEST_F(PushoverTest, TextMessageGoesToEachDeviceOnItsOwn)
{
    // The caller tag is not filled for text messages: it must arrive at the device unchanged,
    // while subject and message are replaced.
    auto p = Provider("<subject>: <message> <caller>");
    TTextRow row;
    row.Addresses = "iphone\r\n\r\ndesktop";
    TDataSet rows = TextQueue({row});
    p->DataSource = &rows;
    p->ProcessTextMessages();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u) << "one request per device; a blank line is no device";
    EXPECT_EQ(sent[0]["device"], "iphone");
    EXPECT_EQ(sent[1]["device"], "desktop");
    EXPECT_EQ(sent[1]["message"], "Meeting: At noon <caller>\r\n");
    EXPECT_EQ(sent[0]["message"], "Meeting: At noon <caller>\r\n");
    EXPECT_EQ(sent[0]["title"], "Meeting");
    EXPECT_EQ(p->MessageList(), TMessageList{"1"});
}

// The first of two text messages refused, the second taken. Pushover's
// answer (its request id, its error texts) is written as one line each, even
// when it holds CR LF.
TEST_F(PushoverTest, RefusedTextMessageStaysQueuedAndIsReported)
{
    // Shaped like a log entry. Written with a raw line break in front, it would stand in the log
    // as a line of its own.
    const std::string forged = "2030-01-01  00:00:00  Orvalet Service Stopped";
    struct TCase {
        std::string RequestId, Error;  // as the answers' JSON writes them
        std::string LoggedId, LoggedError;
    };
    const TCase cases[] = {
        {"req-1", "application token is invalid", "req-1", "application token is invalid"},
        {"req\\r\\n" + forged, "bad\\r\\n" + forged, "req\\x0D\\x0A" + forged, "bad\\x0D\\x0A" + forged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Error);
        // This removes the template file too, so Provider, which writes it again, has to come
        // after it.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "Logs");
        CloseLogFiles();  // as at the end of a cycle: a deleted log is noticed within a second otherwise
        stub->SetAnswers(Accepted(c.RequestId), {Refused(c.Error)});
        auto p = Provider("<message>");
        TTextRow a, b;
        a.AutoForwardID = 1;
        b.AutoForwardID = 2;
        // Both entries go to the same device. The refusal holds it for entry 1 only, and entry 2
        // is still sent to it.
        a.Addresses = b.Addresses = "iphone";
        TDataSet rows = TextQueue({a, b});
        p->DataSource = &rows;
        p->ProcessTextMessages();
        EXPECT_EQ(p->MessageList(), TMessageList{"2"});
        EXPECT_FALSE(p->ProcessingSuccessful());
        const std::vector<std::string> errors = ErrorLog();
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0], "ERROR (E705): HTTP 400: " + c.LoggedError);
        // rfind with position 0 tests whether the line starts with this text; the reason after it
        // is left open.
        EXPECT_EQ(errors[1].rfind("ERROR (E900): AutoForwardID: 1 - Pushover to iphone held: ", 0), 0u) << errors[1];
        EXPECT_TRUE(Contains(ProcessorLog(), "ERROR (E705): HTTP 400: " + c.LoggedError));
        EXPECT_TRUE(Contains(ProcessorLog(), "Pushover request ID: " + c.LoggedId));
        EXPECT_EQ(AllLogText().find("\n" + forged), std::string::npos);
    }
}

TEST_F(PushoverTest, EmptyUserKeyFailsEveryNotification)
{
    auto p = Provider("<caller>");
    // The missing key is noticed before anything is sent, once for each device, so two devices
    // give two error lines and no request.
    p->Account.UserKey = "";
    TPhoneRow row;
    row.Addresses = "a\r\nb";
    TDataSet rows = PhoneQueue({row});
    p->DataSource = &rows;
    p->ProcessPhoneMessages();
    EXPECT_TRUE(stub->Requests().empty());
    EXPECT_TRUE(p->MessageList().empty());
    EXPECT_FALSE(p->ProcessingSuccessful());
    EXPECT_EQ(ErrorLog(), (std::vector<std::string>{"ERROR (E703): No valid user specified",
                                                    "ERROR (E703): No valid user specified"}))
        << "a temporary failure: no device is held";
}

TEST_F(PushoverTest, RowsWithoutDevicesAreSkippedAndListed)
{
    // A row with no devices can never be delivered, so it is listed as done and does not count as
    // a failure. Otherwise it would stay in the queue for good.
    auto phone = Provider("<caller>");
    TPhoneRow pr;
    pr.Addresses = "";
    TDataSet phoneRows = PhoneQueue({pr});
    phone->DataSource = &phoneRows;
    phone->ProcessPhoneMessages();
    auto text = Provider("<message>");
    TTextRow tr;
    tr.Addresses = "";
    TDataSet textRows = TextQueue({tr});
    text->DataSource = &textRows;
    text->ProcessTextMessages();

    EXPECT_TRUE(stub->Requests().empty());
    EXPECT_EQ(phone->MessageList(), TMessageList{"1"});
    EXPECT_EQ(text->MessageList(), TMessageList{"1"});
    EXPECT_TRUE(phone->ProcessingSuccessful() && text->ProcessingSuccessful());
    EXPECT_TRUE(Contains(ProcessorLog(), "ERROR (E702): Unable to send Pushover message because there are no devices!"));
    EXPECT_TRUE(Contains(ProcessorLog(), "ERROR E704: Unable to send Pushover message because there are no devices!"));
}

TEST_F(PushoverTest, UnreadableRowsAndTemplates)
{
    auto p = Provider("<message>");
    // The row lacks the MessageID column, so reading it fails. It does have an ID and a device,
    // which is enough to name them in the held line.
    TDataSet broken({"AutoForwardID", "Addresses"});
    broken.AddRow({"4", "dev"});
    p->DataSource = &broken;
    p->ProcessTextMessages();
    auto q = Provider("<caller>");
    // The check passes while the file exists, and only then is the file removed. The failure thus
    // arises during processing, where the template is read, and not in the check.
    ASSERT_TRUE(q->ParameterCheck());
    std::filesystem::remove(q->TemplateFilename);
    TPhoneRow row;
    row.Addresses = "dev";
    TDataSet rows = PhoneQueue({row});
    q->DataSource = &rows;
    q->ProcessPhoneMessages();
    auto errors = ErrorLog();
    // The provider with the broken row ran first, so its two lines come before those of the
    // missing template.
    ASSERT_EQ(errors.size(), 4u) << "each row: its error and its held line";
    EXPECT_EQ(errors[0], "ERROR (E705): Column not found: MessageID");
    EXPECT_EQ(errors[1], "ERROR (E900): AutoForwardID: 4 - Pushover to dev held: the queued message cannot be read: "
                         "Column not found: MessageID");
    EXPECT_EQ(errors[2].rfind("ERROR (E703): ", 0), 0u) << errors[2];
    EXPECT_EQ(errors[3].rfind("ERROR (E900): AutoForwardID: 1 - Pushover to dev held: the message cannot be rendered: ",
                              0),
              0u)
        << errors[3];
    EXPECT_FALSE(p->ProcessingSuccessful() || q->ProcessingSuccessful());
}

TEST_F(PushoverTest, ParameterCheck)
{
    auto p = Provider("x");
    EXPECT_TRUE(p->ParameterCheck());
    // An empty name gives both lines, not specified and unable to load. The log is compared whole,
    // so the successful check before it must have written nothing.
    p->TemplateFilename = "";
    EXPECT_FALSE(p->ParameterCheck());
    EXPECT_EQ(ProcessorLog(), (std::vector<std::string>{"ERROR (E700): Pushover message template file not specified.",
                                                        "ERROR (E701): Unable to load Pushover message template: "}));
}

// ---------------------------------------------------------------------------
// The module

class PushoverModuleTest : public PushoverTest {
protected:
    void SetUp() override
    {
        // The base set-up provides the stub and the folder that WriteTemplate uses. The module
        // itself is given only the data module, so keys, templates and labels have to reach it
        // through Global.
        PushoverTest::SetUp();
        Global.PushoverSettings.ApplicationKey = "app";
        Global.PushoverSettings.UserKey = "usr";
        Global.PushoverPhoneMessageTemplate = WriteTemplate("phone.template", "<caller> <calldetails>");
        Global.PushoverTextMessageTemplate = WriteTemplate("text.template", "<message>");
        Global.MessageLabels.Phoned = "&Phoned";
        module = std::make_unique<TdmPushover>(data);
    }
    // Declared before module, which is constructed with it, and therefore also destroyed after it.
    TMemoryDataModule data;
    std::unique_ptr<TBatchChannelModule> module;
};

TEST_F(PushoverModuleTest, BatchesSendWithTheSettingsAndMarkDeliveredEntries)
{
    TPhoneRow p1;
    p1.AutoForwardID = 7;
    TTextRow t1, t2;
    t1.AutoForwardID = 8;
    t2.AutoForwardID = 9;
    p1.Addresses = t1.Addresses = t2.Addresses = "iphone";
    data.Queues[kPhoneQueue] = PhoneQueue({p1});
    data.Queues[kTextQueue] = TextQueue({t1, t2});
    // Three requests in a row: the first answer goes to entry 7 in the phone batch, the next two
    // to entries 8 and 9 in the text batch, so 9 is the refused one.
    stub->SetAnswers(Accepted(), {Accepted(), Accepted(), Refused("quota")});
    module->ProcessPhoneMessages();
    // Read between the batches, because the text batch sets the result anew: true here, false
    // after entry 9 is refused.
    EXPECT_TRUE(module->ProcessingSuccessful);
    module->ProcessTextMessages();

    EXPECT_EQ(MainLog(), (std::vector<std::string>{
                             "There is 1 message to process.", "Processing Pushover phone messages...",
                             "Finished processing Pushover phone messages.",
                             "There are 2 text messages to process via Pushover.",
                             "Processing Pushover text messages...",
                             "ERROR (E900): AutoForwardID: 9 - Pushover to iphone held: HTTP 400: quota",
                             "Finished processing Pushover text messages."}));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["message"], "Ann Lee &Phoned\r\n");
    EXPECT_EQ(sent[0]["token"], "app");
    EXPECT_EQ(sent[0]["user"], "usr");
    // One list of IDs for each batch. Entry 9 is in neither, since its only device did not get it.
    EXPECT_EQ(data.Marks[TDeliveryChannel::Pushover], (std::vector<TMessageList>{{"7"}, {"8"}}));
    EXPECT_FALSE(module->ProcessingSuccessful);
}

TEST_F(PushoverModuleTest, EveryNotificationRefusedMarksNothing)
{
    // With no list of single answers, the refusal is the standing answer for every request.
    stub->SetAnswers(Refused("user identifier is invalid"));
    TPhoneRow row;
    row.Addresses = "iphone";
    data.Queues[kPhoneQueue] = PhoneQueue({row});
    module->ProcessPhoneMessages();
    // Not even an empty list may be recorded: with nothing delivered, the marking step is left
    // out.
    EXPECT_TRUE(data.Marks[TDeliveryChannel::Pushover].empty());
    EXPECT_FALSE(module->ProcessingSuccessful);
    EXPECT_TRUE(Contains(ProcessorLog(), "ERROR (E703): HTTP 400: user identifier is invalid"));
}

TEST_F(PushoverModuleTest, MissingTemplateRunsNoBatch)
{
    // Changed after the module was built in SetUp, so this also shows that the template setting is
    // taken up when the batch runs.
    Global.PushoverPhoneMessageTemplate = "";
    data.Queues[kPhoneQueue] = PhoneQueue({TPhoneRow{}});
    module->ProcessPhoneMessages();
    EXPECT_TRUE(stub->Requests().empty());
    EXPECT_TRUE(data.Marks[TDeliveryChannel::Pushover].empty());
    EXPECT_FALSE(module->ProcessingSuccessful);
    // The closing line is written even though the batch was not run.
    EXPECT_EQ(MainLog().back(), "Finished processing Pushover phone messages.");
    EXPECT_TRUE(Contains(ProcessorLog(), "ERROR (E700): Pushover message template file not specified."));
}

// Both stored keys, with values of their own, arrive in the request:
// settings record -> Global -> provider -> request.
TEST_F(PushoverModuleTest, EveryStoredSettingReachesTheRequest)
{
    TPushoverSettings keys;
    // Both keys differ from those of SetUp and from each other, so a key left over from there, or
    // the two swapped, would fail the checks.
    keys.ApplicationKey = "relay-app-key";
    keys.UserKey = "relay-user-key";
    TOrvaletSettings own = ClearedOrvaletSettings();
    // The record starts out cleared, so the template path from SetUp is carried over before the
    // copy replaces the settings in Global. The label is set again after the copy for the same
    // reason.
    own.PushoverPhoneMessageTemplate = Global.PushoverPhoneMessageTemplate;
    CopyLoadedSettings(own, {}, {}, keys);
    Global.MessageLabels.Phoned = "&Phoned";
    TPhoneRow row;
    row.Addresses = "iphone";
    data.Queues[kPhoneQueue] = PhoneQueue({row});
    module->ProcessPhoneMessages();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["token"], "relay-app-key");
    EXPECT_EQ(sent[0]["user"], "relay-user-key");
    EXPECT_EQ(sent[0]["message"], "Ann Lee &Phoned\r\n");
}

}  // namespace
