// The settings reads of the service's data module and the settings row store
// shared with the Manager.
#include "tests/database/DataModuleFixture.h"
#include "common/OrvaletSettingsStore.h"

namespace {

// Connects before each test, so a test that finds an empty log knows its reads really ran on an
// open session.
class DataModuleSettings : public DataModuleTest {
protected:
    void SetUp() override
    {
        DataModuleTest::SetUp();
        ASSERT_TRUE(Module.ConnectToDatabase());
    }
};

// A missing row is a normal state and not a failure: the defaults are filled in, the flag says so,
// and nothing is logged.
TEST_F(DataModuleSettings, WithoutASettingsRowTheDefaultsApply)
{
    TOrvaletSettings s;
    // These values differ from the defaults checked below, so the load must overwrite what the
    // caller passed in. A load that merely left the structure alone would fail here.
    s.Active = true;
    s.ProcessCheckTime = 99;
    s.EmailSubject = "left over";
    bool defaults = false;
    Module.LoadOrvaletSettings(s, defaults);
    EXPECT_TRUE(defaults);
    EXPECT_FALSE(s.Active);
    EXPECT_FALSE(s.ProcessEmails || s.ProcessSMS || s.ProcessPushover || s.DetailedLog || s.LogSMSRequests);
    EXPECT_EQ(s.ProcessCheckTime, 5);
    EXPECT_TRUE(s.LimitLogs);
    EXPECT_EQ(s.MaximumLogCount, 30);
    EXPECT_EQ(s.EmailSubjectFormat, 1);
    EXPECT_EQ(s.EmailSubject, "Message from Quorvel");
    EXPECT_EQ(s.EmailSubjectField, 0);
    EXPECT_TRUE(s.DoServiceCheck);
    EXPECT_EQ(s.TempDirectory, "");
    // The template defaults are full paths built from Global.ApplicationDataFolder, which the
    // fixture places in its temporary folder. That folder has to be set before the settings are
    // loaded.
    const std::string folder = Global.ApplicationDataFolder + "/";
    EXPECT_EQ(s.EmailPhoneMessageTemplate, folder + "EmailPhoneMessageTemplate.template");
    EXPECT_EQ(s.EmailTextMessageTemplate, folder + "EmailTextMessageTemplate.template");
    EXPECT_EQ(s.SMSPhoneMessageTemplate, folder + "SMSPhoneMessageTemplate.template");
    EXPECT_EQ(s.SMSTextMessageTemplate, folder + "SMSTextMessageTemplate.template");
    EXPECT_EQ(s.PushoverPhoneMessageTemplate, folder + "PushoverPhoneMessageTemplate.template");
    EXPECT_EQ(s.PushoverTextMessageTemplate, folder + "PushoverTextMessageTemplate.template");
    EXPECT_TRUE(ActivityLines().empty());
}

TEST_F(DataModuleSettings, SavedSettingsComeBackAndSenderFieldsStayNull)
{
    // The numbers and flags chosen here differ from the defaults, for example 2 and not 5 for
    // ProcessCheckTime and 7 and not 30 for MaximumLogCount. Falling back to the defaults could
    // not go unnoticed.
    TOrvaletSettings saved;
    saved.Active = true;
    saved.ProcessSMS = true;
    saved.ProcessCheckTime = 2;
    // The apostrophe and the semicolon have a meaning in SQL, so the path comes back unchanged
    // only if the store passes it as data and not as part of the statement. The quotes in
    // EmailSubject test the same.
    saved.TempDirectory = "/tmp/o'rvalet; x";
    saved.MaximumLogCount = 7;
    saved.AutoRefreshMessageQueue = true;
    saved.EmailSubjectFormat = 2;
    saved.EmailSubject = "Subject \"quoted\"";
    saved.EmailSubjectField = 1;
    saved.EmailPhoneMessageTemplate = "/t/ep";
    saved.PushoverTextMessageTemplate = "/t/pt";
    saved.DoServiceCheck = false;
    TDatabaseSession manager;  // the Manager writes through a session of its own
    manager.Connect(Server.LoginParams());
    OrvaletSettingsStore::SaveOrvaletSettings(manager, saved);
    OrvaletSettingsStore::SaveOrvaletSettings(manager, saved);  // a second save replaces the row

    TOrvaletSettings s;
    // Starts as true, the opposite of what is expected, so the load has to clear it when it finds
    // a row.
    bool defaults = true;
    Module.LoadOrvaletSettings(s, defaults);
    EXPECT_FALSE(defaults);
    EXPECT_TRUE(s.Active && s.ProcessSMS && s.AutoRefreshMessageQueue);
    EXPECT_FALSE(s.ProcessEmails || s.DoServiceCheck);
    EXPECT_EQ(s.ProcessCheckTime, 2);
    EXPECT_EQ(s.TempDirectory, saved.TempDirectory);
    EXPECT_EQ(s.MaximumLogCount, 7);
    EXPECT_EQ(s.EmailSubjectFormat, 2);
    EXPECT_EQ(s.EmailSubject, saved.EmailSubject);
    EXPECT_EQ(s.EmailSubjectField, 1);
    EXPECT_EQ(s.EmailPhoneMessageTemplate, "/t/ep");
    EXPECT_EQ(s.PushoverTextMessageTemplate, "/t/pt");
    // Asks the table directly: the count proves that the second save left a single row, and
    // bool_and is true only if both sender columns are NULL in it.
    TDataSet row = Server.Sql("SELECT count(*) AS n, bool_and(\"SenderName\" IS NULL AND \"SenderAddress\" IS NULL) "
                              "AS sendernull FROM \"OrvaletSettings\"");
    EXPECT_EQ(row.AsInteger("n"), 1);
    EXPECT_TRUE(row.AsBoolean("sendernull"));
}

// Saves one account of each kind with recognisable values and checks that each lands in its own
// field, so a swap of two parameters would show.
TEST_F(DataModuleSettings, SystemSettingsAreReadByName)
{
    // The account is saved as inactive and its values are still expected below, so the load does
    // not depend on PActive.
    Server.SaveSystemEmailSettings(TProcParams()
                                       .Add("PActive", false)
                                       .Add("PMailServer", "smtp.example")
                                       .Add("PMailPort", 587)
                                       .Add("PAccountUsername", "user")
                                       .Add("PAccountPassword", "pass")
                                       .Add("PUsernameNotRequired", true)
                                       .Add("PAuthentication", 2)
                                       .Add("PAuthenticationMethod", 1)
                                       .Add("PSenderEmail", "from@example")
                                       .Add("PSenderName", "Front Desk")
                                       .Add("PUseTLS", 3)
                                       .Add("PTLS12", true)
                                       .Add("PSSL3", true));
    Server.SaveSystemSMSSettings(TProcParams()
                                     .Add("PProviderID", 4)
                                     .Add("PProvider", "Clickatell")
                                     .Add("PUsername", "u")
                                     .Add("PPassword", "p")
                                     .Add("PHTTPAPIID", "api")
                                     .Add("PSenderID", "sid")
                                     .Add("PCallbackPort", "8080")
                                     .Add("PGatewayURL", "http://127.0.0.1:1/send"));
    Server.SaveSystemPushoverSettings(TProcParams().Add("PActive", true).Add("PApplicationKey", "a").Add("PUserKey", "u"));

    TEmailSettings email;
    Module.LoadSystemEmailSettings(email);
    EXPECT_EQ(email.MailServer, "smtp.example");
    EXPECT_EQ(email.MailPort, 587);
    EXPECT_EQ(email.AccountUsername, "user");
    EXPECT_EQ(email.AccountPassword, "pass");
    EXPECT_TRUE(email.UsernameNotRequired);
    // The login and encryption options sit in a nested structure, apart from the server and sender
    // fields.
    const TAuthenticationMethods& engine = email.AuthenticationMethods;
    EXPECT_FALSE(engine.SSLConnection);
    EXPECT_EQ(engine.Authentication, 2);
    EXPECT_EQ(engine.AuthenticationMethod, 1);
    EXPECT_EQ(email.SenderEmail, "from@example");
    EXPECT_EQ(email.SenderName, "Front Desk");
    EXPECT_EQ(engine.UseTLS, 3);
    EXPECT_TRUE(engine.TLS12 && engine.SSL3);
    // These versions were not passed when saving and must read as false, so TLS12 and SSL3 being
    // set does not spill over to their neighbours.
    EXPECT_FALSE(engine.TLS || engine.TLS11 || engine.SSL2);

    TSMSSettings sms;
    Module.GetSystemSMSSettings(sms);
    EXPECT_EQ(sms.ProviderID, 4);
    EXPECT_EQ(sms.Provider, "Clickatell");
    EXPECT_EQ(sms.HTTPAPIID, "api");
    EXPECT_EQ(sms.SenderID, "sid");
    // The port is saved as the text "8080" and turned into a number while reading. The two tests
    // with odd ports below cover what happens when the text is not a plain number.
    EXPECT_EQ(sms.CallbackPort, 8080);
    EXPECT_EQ(sms.GatewayURL, "http://127.0.0.1:1/send");

    TPushoverSettings pushover;
    Module.LoadSystemPushoverSettings(pushover);
    EXPECT_EQ(pushover.ApplicationKey, "a");
    EXPECT_EQ(pushover.UserKey, "u");
    EXPECT_TRUE(ActivityLines().empty());
}

TEST_F(DataModuleSettings, ANewDatabaseHasEmptyAccountsAndNoLabels)
{
    TEmailSettings email;
    // Old values are put in first, so the empty results show that a load without a saved account
    // clears the structure and does not keep what the caller had.
    email.MailServer = "old";
    email.MailPort = 25;
    Module.LoadSystemEmailSettings(email);
    EXPECT_EQ(email.MailServer, "");
    EXPECT_EQ(email.MailPort, 0);
    TSMSSettings sms;
    Module.GetSystemSMSSettings(sms);
    EXPECT_EQ(sms.CallbackPort, 0);
    // LoadLabels replaces the list and does not append to it, so the stale entry must be gone even
    // when the server has no labels to return.
    TLabelList labels{{"stale", "entry"}};
    Module.LoadLabels(labels);
    EXPECT_TRUE(labels.empty());
    EXPECT_TRUE(ActivityLines().empty());
}

// The parameters are copied into the caller's structure one after another. When one cannot be
// converted, the earlier ones stay changed and the later ones keep their old values. The caller
// gets no exception, only the line in the logs.
TEST_F(DataModuleSettings, ANonNumericCallbackPortFailsTheReadThere)
{
    Server.SaveSystemSMSSettings(TProcParams()
                                     .Add("PCallbackURL", "http://127.0.0.1:1/callback")
                                     .Add("PCallbackPort", "80a")
                                     .Add("PGatewayURL", "http://127.0.0.1:1/new"));
    TSMSSettings sms;
    sms.GatewayURL = "previous";
    Module.GetSystemSMSSettings(sms);
    EXPECT_EQ(sms.CallbackURL, "http://127.0.0.1:1/callback") << "read before the failing parameter";
    EXPECT_EQ(sms.GatewayURL, "previous") << "read after it: untouched";
    std::string line = OnlyError();
    EXPECT_TRUE(StartsWith(line, "ERROR (E206): Unable to retrieve SMS Settings: ")) << line;
    // The logged message quotes the offending text, so whoever reads the log can find the setting
    // to correct.
    EXPECT_NE(line.find("80a"), std::string::npos) << line;
}

// A port of blanks counts as not set and gives 0, in contrast to "80a", which stops the read.
TEST_F(DataModuleSettings, ABlankCallbackPortReadsAsZero)
{
    Server.SaveSystemSMSSettings(TProcParams().Add("PCallbackPort", " ").Add("PGatewayURL", "http://127.0.0.1:1/g"));
    TSMSSettings sms;
    // Starting from 5 shows that the zero is written by the read, and the gateway address checked
    // below shows that the read went on past the port.
    sms.CallbackPort = 5;
    Module.GetSystemSMSSettings(sms);
    EXPECT_EQ(sms.CallbackPort, 0);
    EXPECT_EQ(sms.GatewayURL, "http://127.0.0.1:1/g");
    EXPECT_TRUE(ActivityLines().empty());
}

TEST_F(DataModuleSettings, LabelsComeInTheServersOrder)
{
    Server.SaveLabel("PhonedLabel", "&Phoned");
    Server.SaveLabel("ToLabel", "An");
    // Saving under an existing name changes that label in place, so three saves give two labels
    // and the first still comes first, now with the new caption. The ampersand is returned as part
    // of the text.
    Server.SaveLabel("PhonedLabel", "&Called");  // a changed caption keeps its place
    TLabelList labels;
    Module.LoadLabels(labels);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].LabelName, "PhonedLabel");
    EXPECT_EQ(labels[0].LabelCaption, "&Called");
    EXPECT_EQ(labels[1].LabelName, "ToLabel");
    EXPECT_EQ(labels[1].LabelCaption, "An");
}

}  // namespace
