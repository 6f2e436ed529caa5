// The settings pages in the main window against the stand-in server: filling
// and storing every control, change tracking, Save Settings, Cancel, the close
// question, the path-field buttons, the recreate commands and the refresh
// timer's use of the two "Auto Refresh" boxes.
#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "manager/ActivityLogViewer.h"
#include "manager/LogTextView.h"
#include "manager/ManagerMain.h"
#include "manager/ManagerGlobals.h"
#include "manager/MessageQueueModel.h"
#include "manager/MessageQueueView.h"
#include "common/OrvaletSettingsStore.h"
#include "tests/support/PagesTestSupport.h"
#include "tests/support/QuorvelTestServer.h"
#include "manager/SettingsPageWidgets.h"
#include "manager/SettingsPages.h"
#include "manager/TemplateEditorBase.h"
#include "common/TemplateFiles.h"

using namespace manager;

namespace {

using TAnswer = TMessageDialogs::TAnswer;
using TFields = std::vector<std::pair<std::string, std::string>>;

// Turns a settings record into name and value pairs, so that a whole record can be compared in one
// EXPECT_EQ and a failure prints the field names. A check time of 17 becomes {"ProcessCheckTime",
// "17"}. A field left out of this list would escape each comparison below, so a new setting has to
// be added here too.
TFields Fields(const TOrvaletSettings& s)
{
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    auto i = [](int v) { return std::to_string(v); };
    return {{"Active", b(s.Active)},
            {"ProcessEmails", b(s.ProcessEmails)},
            {"ProcessSMS", b(s.ProcessSMS)},
            {"ProcessPushover", b(s.ProcessPushover)},
            {"ProcessCheckTime", i(s.ProcessCheckTime)},
            {"TempDirectory", s.TempDirectory},
            {"DetailedLog", b(s.DetailedLog)},
            {"LimitLogs", b(s.LimitLogs)},
            {"MaximumLogCount", i(s.MaximumLogCount)},
            {"LogSMSRequests", b(s.LogSMSRequests)},
            {"AutoRefreshLog", b(s.AutoRefreshLog)},
            {"AutoRefreshMessageQueue", b(s.AutoRefreshMessageQueue)},
            {"EmailSubjectFormat", i(s.EmailSubjectFormat)},
            {"EmailSubject", s.EmailSubject},
            {"EmailSubjectField", i(s.EmailSubjectField)},
            {"EmailPhoneMessageTemplate", s.EmailPhoneMessageTemplate},
            {"EmailTextMessageTemplate", s.EmailTextMessageTemplate},
            {"SMSPhoneMessageTemplate", s.SMSPhoneMessageTemplate},
            {"SMSTextMessageTemplate", s.SMSTextMessageTemplate},
            {"PushoverPhoneMessageTemplate", s.PushoverPhoneMessageTemplate},
            {"PushoverTextMessageTemplate", s.PushoverTextMessageTemplate},
            {"DoServiceCheck", b(s.DoServiceCheck)}};
}

// The real data module, with a switch that makes saving fail.
class TSwitchableDataModule : public TdmMain {
public:
    // Read at each save, so a test can turn failing on and off while the window is open. The
    // exception leaves before the base class is called, so a failed save stores nothing.
    bool FailSaves = false;
    void SaveOrvaletSettings(const TOrvaletSettings& s) override
    {
        if (FailSaves)
            throw std::runtime_error("The settings could not be saved.");
        TdmMain::SaveOrvaletSettings(s);
    }
};

// The constructor does not open the window. A test can therefore put settings into the database or
// on the server first and then call Start, which makes the window fill its pages from them.
class SettingsPages : public ::testing::Test {
protected:
    SettingsPages() { UseEmptyServer(); }
    void Start()
    {
        // The window works on the fixture's own data module, which is how setting Dm.FailSaves
        // reaches the window's saves.
        Frm = std::make_unique<TfrmMain>(Dm);
        Frm->show();
        ProcessEvents();
        // With the timers stopped, no refresh or service check can run while a test processes
        // events. The timer test calls the handler itself instead.
        for (QTimer* timer : {Frm->tmrRefresh, Frm->tmrCheckForService, Frm->tmrServiceStatus})
            timer->stop();
        ASSERT_TRUE(Dm.Connected());
        // Drops whatever was shown during the start, so that later checks of the shown texts see
        // just what the test itself caused.
        TakeShownTexts();
    }
    // Reads through a second data module, so the result is what the database holds and not what
    // the window has in memory. The optional flag receives whether the load fell back to defaults
    // because no row was there.
    TOrvaletSettings Stored(bool* defaults = nullptr) const
    {
        auto dm = ConnectedDataModule();
        TOrvaletSettings s;
        bool isDefault = false;
        dm->LoadOrvaletSettings(s, isDefault);
        if (defaults)
            *defaults = isDefault;
        return s;
    }
    // Saves through a separate module, so FailSaves has no effect here. Call it before Start when
    // the pages are to be filled from the row.
    void StoreRow(const TOrvaletSettings& s) const { ConnectedDataModule()->SaveOrvaletSettings(s); }
    // The defaults depend on the data folder, because the template paths lie in it, so they are
    // worked out for this test's folder and not written as constants.
    TOrvaletSettings Defaults() const
    {
        return OrvaletSettingsStore::DefaultOrvaletSettings(Env.DataFolder().toStdString());
    }
    // The enabled state of the Save Settings action stands for "there are unsaved changes"
    // throughout these tests.
    bool Changed() const { return Frm->actSaveSettings->isEnabled(); }
    // The page accessors go through Frm, which is null until Start has run, so they may be used
    // only after it.
    TGeneralSettingsPage& General() const { return *Frm->SettingsPages()->GeneralPage(); }
    TEmailSettingsPage& Email() const { return *Frm->SettingsPages()->EmailPage(); }
    TSMSSettingsPage& SMS() const { return *Frm->SettingsPages()->SMSPage(); }
    TPushoverSettingsPage& Pushover() const { return *Frm->SettingsPages()->PushoverPage(); }
    QString Data(const char* name) const { return Env.DataFolder() + "/" + name; }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // window goes before the data module it was given, and the environment goes last.
    TPagesEnvironment Env;
    TSwitchableDataModule Dm;
    std::unique_ptr<TfrmMain> Frm;
};

TEST_F(SettingsPages, FirstStartWithoutASettingsRowShowsTheDefaultsAndStoresThem)
{
    bool defaults = false;
    // Confirms the starting point: without this check a leftover row would make the rest of the
    // test pass or fail for the wrong reason.
    Stored(&defaults);
    ASSERT_TRUE(defaults);
    Start();

    EXPECT_EQ(General().edtCheckTime->value(), 5);
    EXPECT_TRUE(General().chkLimitLogs->isChecked());
    EXPECT_EQ(General().edtMaximumLogs->value(), 30);
    EXPECT_EQ(Email().rgpEmailSubject->checkedId(), 1);
    EXPECT_EQ(Email().edtEmailSubject->text(), "Message from Quorvel");
    EXPECT_EQ(Email().edtEmailPhoneTemplate->text(), Data("EmailPhoneMessageTemplate.template"));
    EXPECT_EQ(SMS().edtSMSTextMessageTemplate->text(), Data("SMSTextMessageTemplate.template"));
    EXPECT_EQ(Pushover().edtPushoverPhoneTemplate->text(), Data("PushoverPhoneMessageTemplate.template"));
    // Filling the controls sets their values from code, and that must not count as an edit by the
    // user.
    EXPECT_FALSE(Changed());

    // This call also updates the flag that the next line checks: it was true before the window
    // opened and must be false now.
    EXPECT_EQ(Fields(Stored(&defaults)), Fields(Defaults()));
    EXPECT_FALSE(defaults) << "the defaults are in the database once the window is shown";
}

TEST_F(SettingsPages, EveryEditMarksAChangeAndSaveStoresTheControlInItsField)
{
    TOrvaletSettings row = Defaults();
    // No edit below touches this field, so each comparison also proves that a save carries over a
    // value that was loaded from the row.
    row.DoServiceCheck = false;
    StoreRow(row);
    Start();
    EXPECT_FALSE(Changed());

    // Collects the edits as they are made, while row keeps the starting values. Each box is
    // clicked once, so its expected state is the opposite of the one in row. After the third edit,
    // for example, expected differs from row in three fields.
    TOrvaletSettings expected = row;
    // The entries run in this order and build on each other. "Only keep the last" starts ticked by
    // default and is cleared before "log files" is set, so the count of 44 must be stored even
    // while the limit is off.
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"Active", [&] { General().chkActive->click(); expected.Active = !row.Active; }},
        {"Process Emails", [&] { General().chkProcessEmails->click(); expected.ProcessEmails = !row.ProcessEmails; }},
        {"Process SMS", [&] { General().chkProcessSMS->click(); expected.ProcessSMS = !row.ProcessSMS; }},
        {"Process Pushover",
         [&] { General().chkProcessPushover->click(); expected.ProcessPushover = !row.ProcessPushover; }},
        {"check time", [&] { General().edtCheckTime->setValue(17); expected.ProcessCheckTime = 17; }},
        {"temp folder",
         [&] { General().edtTempFolder->setText("/var/tmp/orvalet/"); expected.TempDirectory = "/var/tmp/orvalet/"; }},
        {"Detailed Activity Log", [&] { General().chkDetailedLog->click(); expected.DetailedLog = !row.DetailedLog; }},
        {"Only keep the last", [&] { General().chkLimitLogs->click(); expected.LimitLogs = !row.LimitLogs; }},
        {"log files", [&] { General().edtMaximumLogs->setValue(44); expected.MaximumLogCount = 44; }},
        {"Log SMS Requests",
         [&] { General().chkLogSMSRequests->click(); expected.LogSMSRequests = !row.LogSMSRequests; }},
        {"log Auto Refresh",
         [&] { Frm->LogViewer()->AutoRefreshBox()->click(); expected.AutoRefreshLog = !row.AutoRefreshLog; }},
        {"queue Auto Refresh",
         [&] {
             // The two Auto Refresh boxes sit on the log and queue views, not on a settings page,
             // but they are stored in the same record and must mark a change like the other
             // controls.
             Frm->QueueView()->AutoRefreshBox()->click();
             expected.AutoRefreshMessageQueue = !row.AutoRefreshMessageQueue;
         }},
        {"subject item", [&] { Email().rgpEmailSubject->button(2)->click(); expected.EmailSubjectFormat = 2; }},
        {"subject", [&] { Email().edtEmailSubject->setText("Call for you"); expected.EmailSubject = "Call for you"; }},
        {"subject field",
         [&] { Email().comEmailSubjectField->setCurrentIndex(1); expected.EmailSubjectField = 1; }},
        {"email phone template",
         [&] { Email().edtEmailPhoneTemplate->setText("/t/ep"); expected.EmailPhoneMessageTemplate = "/t/ep"; }},
        {"email text template",
         [&] { Email().edtEmailTextTemplate->setText("/t/et"); expected.EmailTextMessageTemplate = "/t/et"; }},
        {"SMS phone template",
         [&] { SMS().edtSMSPhoneMessageTemplate->setText("/t/sp"); expected.SMSPhoneMessageTemplate = "/t/sp"; }},
        {"SMS text template",
         [&] { SMS().edtSMSTextMessageTemplate->setText("/t/st"); expected.SMSTextMessageTemplate = "/t/st"; }},
        {"Pushover phone template",
         [&] { Pushover().edtPushoverPhoneTemplate->setText("/t/pp"); expected.PushoverPhoneMessageTemplate = "/t/pp"; }},
        {"Pushover text template",
         [&] { Pushover().edtPushoverTextTemplate->setText("/t/pt"); expected.PushoverTextMessageTemplate = "/t/pt"; }},
    };
    // One edit at a time, each saved, so that a control stored in another
    // control's field shows up whatever values the two hold.
    for (const auto& [name, edit] : edits) {
        edit();
        EXPECT_TRUE(Changed()) << name;
        // Saving inside the loop clears the change mark, so the next edit has to raise it by
        // itself. With one save at the end, the first edit would hide a later control that marks
        // nothing.
        Frm->actSaveSettings->trigger();
        EXPECT_FALSE(Changed()) << name;
        EXPECT_EQ(Fields(Stored()), Fields(expected)) << name;
    }
    EXPECT_TRUE(TakeShownTexts().isEmpty()) << "no message on success";
}

TEST_F(SettingsPages, SubjectTypedWhileTheMessageSubjectIsChosenIsStillStored)
{
    Start();
    // Choosing another subject format is a change of its own, so it is saved first. The change
    // seen after typing then comes from the text alone.
    Email().rgpEmailSubject->button(0)->click();
    Frm->actSaveSettings->trigger();
    // Real key presses are used because a disabled field would not take them, whereas setText
    // would work on it regardless. This proves that the field can still be typed in when its text
    // is not the chosen subject.
    QTest::keyClicks(Email().edtEmailSubject, "!");
    EXPECT_TRUE(Changed());
    Frm->actSaveSettings->trigger();
    EXPECT_EQ(Stored().EmailSubjectFormat, 0);
    EXPECT_EQ(Stored().EmailSubject, "Message from Quorvel!");
}

TEST_F(SettingsPages, AFailedSaveIsShownAndTheChangesStayPending)
{
    Start();
    General().edtCheckTime->setValue(42);
    // Turned on after Start, so that the start itself, which stores the defaults in an empty
    // database, still succeeds.
    Dm.FailSaves = true;
    Frm->actSaveSettings->trigger();
    EXPECT_EQ(TakeShownTexts(), QStringList{"The settings could not be saved."});
    EXPECT_TRUE(Changed());
    // The database still holds the default of 5, while the page keeps the typed 42.
    EXPECT_EQ(Stored().ProcessCheckTime, 5);

    Frm->close();  // the question is answered Cancel
    EXPECT_TRUE(Frm->isVisible());
    // The error text was already taken above, so the close question must be the one text in the
    // list. The refused close must not try to save again, or the error would appear here too.
    EXPECT_EQ(TakeShownTexts(),
              QStringList{"You have made changes that have not been saved.\n\nDo you want to save the changes now?"});

    // The value is not entered again: the 42 that survived the failed save and the refused close
    // is what gets stored now.
    Dm.FailSaves = false;
    Frm->actSaveSettings->trigger();
    EXPECT_FALSE(Changed());
    EXPECT_EQ(Stored().ProcessCheckTime, 42);
}

TEST_F(SettingsPages, CancelPutsTheStoredSettingsBackIntoThePages)
{
    Start();
    General().edtCheckTime->setValue(42);
    Email().edtEmailSubject->setText("typed, not saved");
    // The three edits lie on the General page, the Email page and the queue view, so a Cancel that
    // reloads just the settings pages would leave this box ticked.
    Frm->QueueView()->AutoRefreshBox()->click();
    EXPECT_TRUE(Frm->actCancel->isEnabled());

    Frm->actCancel->trigger();
    // Putting the old values back alters the controls once more, so the change mark must be
    // cleared after they are refilled, not before.
    EXPECT_FALSE(Changed());
    EXPECT_FALSE(Frm->actCancel->isEnabled());
    EXPECT_EQ(General().edtCheckTime->value(), 5);
    EXPECT_EQ(Email().edtEmailSubject->text(), "Message from Quorvel");
    EXPECT_FALSE(Frm->QueueView()->AutoRefreshBox()->isChecked());
    EXPECT_EQ(Fields(Stored()), Fields(Defaults()));
}

TEST_F(SettingsPages, TickingQueueAutoRefreshMakesTheCloseQuestionAppear)
{
    Start();
    Frm->QueueView()->AutoRefreshBox()->click();
    EXPECT_TRUE(Changed());

    // Answers are queued before the action that asks, because close() returns only when its
    // question has been answered. Cancel keeps the window open and stores nothing.
    Answer(TAnswer::Cancel);
    Frm->close();
    EXPECT_TRUE(Frm->isVisible());
    EXPECT_FALSE(Stored().AutoRefreshMessageQueue);

    // The change is still pending, so closing asks again. Yes has to save before the window goes
    // away. The window object stays owned by Frm, which is why its visibility can still be read.
    Answer(TAnswer::Yes);
    Frm->close();
    EXPECT_FALSE(Frm->isVisible());
    EXPECT_TRUE(Stored().AutoRefreshMessageQueue);
}

// Describes one recreate command and what it should affect. The table is built before any window
// exists, so it holds a pointer to the member function and functions that look up the fields
// later, in place of pointers to the controls.
struct TRecreateCase {
    const char* Name;
    void (TSettingsPages::*Command)();
    const char* Question;
    TTemplateKind Phone;
    TTemplateKind Text;
    TButtonEdit* (*PhoneField)(TSettingsPages&);
    TButtonEdit* (*TextField)(TSettingsPages&);
};

// The questions are compared letter for letter, including the two spaces between their sentences.
// In each row the phone template comes before the text template, for the kinds as well as for the
// field functions.
const TRecreateCase kRecreate[] = {
    {"Email", &TSettingsPages::RecreateEmailTemplates,
     "This option will recreate the default Email templates.  If the templates already exist then they will be "
     "overwritten.\n\nAre you sure you want to continue?",
     TTemplateKind::EmailPhone, TTemplateKind::EmailText,
     [](TSettingsPages& p) { return p.EmailPage()->edtEmailPhoneTemplate; },
     [](TSettingsPages& p) { return p.EmailPage()->edtEmailTextTemplate; }},
    {"SMS", &TSettingsPages::RecreateSMSTemplates,
     "This option will recreate the default SMS templates.  If the templates already exist then they will be "
     "overwritten.\n\nAre you sure you want to continue?",
     TTemplateKind::SMSPhone, TTemplateKind::SMSText,
     [](TSettingsPages& p) { return p.SMSPage()->edtSMSPhoneMessageTemplate; },
     [](TSettingsPages& p) { return p.SMSPage()->edtSMSTextMessageTemplate; }},
    {"Pushover", &TSettingsPages::RecreatePushoverTemplates,
     "This option will recreate the default Pushover templates.  If the templates already exist then they will "
     "be overwritten.\n\nAre you sure you want to continue?",
     TTemplateKind::PushoverPhone, TTemplateKind::PushoverText,
     [](TSettingsPages& p) { return p.PushoverPage()->edtPushoverPhoneTemplate; },
     [](TSettingsPages& p) { return p.PushoverPage()->edtPushoverTextTemplate; }},
};

// Joins the fixture with a parameter, so the test below runs once for each row of the table, each
// time with its own window.
class RecreateTemplates : public SettingsPages, public ::testing::WithParamInterface<TRecreateCase> {};

TEST_P(RecreateTemplates, YesWritesBothDefaultsAndPointsTheFieldsAtThem)
{
    const TRecreateCase& c = GetParam();
    Start();
    TSettingsPages& pages = *Frm->SettingsPages();
    const QString phonePath = Env.DataFolder() + "/" + QString::fromStdString(DefaultTemplateFileName(c.Phone));
    const QString textPath = Env.DataFolder() + "/" + QString::fromStdString(DefaultTemplateFileName(c.Text));
    // The two templates start in different states on purpose. The phone field points elsewhere and
    // its default file does not exist, while the text field keeps its default path and its file
    // has old contents. One run thus covers both creating and overwriting.
    c.PhoneField(pages)->setText(Env.Path() + "/elsewhere.template");
    WriteFile(textPath, "an old template\r\n");
    // Setting the phone field marked a change, so the mark is cleared to let the later checks show
    // the effect of the command alone.
    Frm->ClearSettingsChanged();

    // After No, the phone file must still be missing, the text file must keep its old line, and no
    // change may be marked.
    Answer(TAnswer::No);
    (pages.*c.Command)();
    EXPECT_EQ(TakeShownTexts(), QStringList{c.Question});
    EXPECT_FALSE(QFile::exists(phonePath));
    EXPECT_EQ(ReadFile(textPath), "an old template\r\n");
    EXPECT_FALSE(Changed());

    Answer(TAnswer::Yes);
    (pages.*c.Command)();
    EXPECT_EQ(LoadTemplateFile(phonePath.toStdString()), DefaultTemplateLines(c.Phone));
    EXPECT_EQ(LoadTemplateFile(textPath.toStdString()), DefaultTemplateLines(c.Text));
    EXPECT_EQ(c.PhoneField(pages)->text(), phonePath);
    EXPECT_EQ(c.TextField(pages)->text(), textPath);
    EXPECT_TRUE(Changed()) << "the phone path differed";
    EXPECT_EQ(Stored().SMSPhoneMessageTemplate, Defaults().SMSPhoneMessageTemplate) << "stored only by Save";
}

// The prefix is empty and the row's name is the suffix, so the tests end in /Email, /SMS and
// /Pushover. GoogleTest needs these names to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(, RecreateTemplates, ::testing::ValuesIn(kRecreate),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SettingsPages, RecreateIntoAnUnwritableFolderShowsTheErrorAndKeepsTheFields)
{
    Start();
    const QString before = SMS().edtSMSPhoneMessageTemplate->text();
    // Changed after Start, so the window opens normally and just the recreate command meets the
    // missing folder, where no file can be created.
    Global.ApplicationDataFolder = Env.Path() + "/no such folder";
    Answer(TAnswer::Yes);
    Frm->SettingsPages()->RecreateSMSTemplates();
    EXPECT_EQ(TakeShownTexts().size(), 2) << "the question, then the error";
    EXPECT_EQ(SMS().edtSMSPhoneMessageTemplate->text(), before);
    EXPECT_FALSE(Changed());
}

TEST_F(SettingsPages, RefreshTimerReloadsOnlyTheViewsWhoseBoxIsTicked)
{
    Start();
    // The message and the log file are added after the window has opened, so the views can learn
    // of them only through a refresh.
    QueuePhoneMessage(0, "waiting", "anna@example.com");
    QDir().mkpath(Frm->ActivityLogFolder());
    WriteFile(Frm->ActivityLogFolder() + "/Orvalet2024-05-01.log", "2024-05-01  09:00:00  Started.\r\n");

    // The handler is called directly because Start stopped the timer. Both boxes are clear by
    // default, so this call must leave both views empty.
    Frm->tmrRefreshTimer();
    EXPECT_EQ(Frm->QueueView()->Model()->rowCount(), 0);
    EXPECT_EQ(Frm->LogViewer()->FileList()->count(), 0);

    Frm->QueueView()->AutoRefreshBox()->setChecked(true);
    Frm->LogViewer()->AutoRefreshBox()->setChecked(true);
    Frm->tmrRefreshTimer();
    EXPECT_EQ(Frm->QueueView()->Model()->rowCount(), 1);
    // The refresh must show the file's contents without a click in the list. The text is expected
    // without the line break that ends the file.
    EXPECT_EQ(Frm->LogViewer()->LogText()->Text(), "2024-05-01  09:00:00  Started.");
}

TEST_F(SettingsPages, SummaryShowsTheCommunicationSettingsButNeverThePassword)
{
    // Stored before Start, so that the values are there when the pages fill their summary labels.
    TQuorvelTestServer& server = TQuorvelTestServer::Instance();
    server.SaveSystemEmailSettings(TProcParams()
                                       .Add("PActive", true)
                                       .Add("PMailServer", "smtp.example.com")
                                       .Add("PMailPort", 587)
                                       .Add("PAccountUsername", "orvalet")
                                       .Add("PAccountPassword", "s3cret!")
                                       .Add("PSenderEmail", "office@example.com")
                                       .Add("PSenderName", "Front Office"));
    server.SaveSystemSMSSettings(TProcParams().Add("PProvider", "Clickatell").Add("PEnabled", true));
    Start();

    EXPECT_EQ(Email().lblMailServer.Value->text(), "smtp.example.com");
    EXPECT_EQ(Email().lblMailPort.Value->text(), "587");
    EXPECT_EQ(Email().lblAccountUsername.Value->text(), "orvalet");
    EXPECT_EQ(Email().lblSenderName.Value->text(), "Front Office");
    EXPECT_EQ(Email().lblSenderEmail.Value->text(), "office@example.com");
    EXPECT_EQ(SMS().lblSMSProvider.Value->text(), "Clickatell");
    // The label must show that a password exists without giving it away, so it may be neither
    // empty nor contain the text. The check searches for a part of the password, so a label that
    // shows it slightly shortened fails as well.
    const QString password = Email().lblAccountPassword.Value->text();
    EXPECT_FALSE(password.isEmpty());
    EXPECT_FALSE(password.contains("s3cret")) << password.toStdString();
}

TEST_F(SettingsPages, WhatTheQuorvelApplicationLeavesUnsetReadsNotSet)
{
    Start();  // no email or SMS settings stored
    EXPECT_EQ(Email().lblMailServer.Value->text(), "Not set");
    EXPECT_EQ(Email().lblMailPort.Value->text(), "Not set") << "not a port of 0";
    EXPECT_EQ(Email().lblAccountPassword.Value->text(), "Not set");
    // The comparison is case sensitive, and this label is expected with a capital S, unlike the
    // others.
    EXPECT_EQ(Email().lblSenderEmail.Value->text(), "Not Set");
    EXPECT_EQ(SMS().lblSMSProvider.Value->text(), "Not set");
}

TEST_F(SettingsPages, BrowseButtonsPutTheChosenPathIntoTheirField)
{
    Start();
    // The file dialog is answered from this queue. The name has to be queued before the click,
    // since the dialog runs inside it.
    TMessageDialogs::QueueFileName(Env.Path() + "/chosen.tem");
    SMS().edtSMSTextMessageTemplate->Button()->click();
    EXPECT_EQ(SMS().edtSMSTextMessageTemplate->text(), Env.Path() + "/chosen.tem");
    // Both the older "*.tem" and the default "SMS...template" files are offered.
    EXPECT_TRUE(TMessageDialogs::LastDialogFilter().startsWith("Message Template (*.tem *.template)"))
        << TMessageDialogs::LastDialogFilter().toStdString();
    EXPECT_TRUE(Changed());

    Frm->ClearSettingsChanged();
    General().edtTempFolder->Button()->click();  // cancelled: nothing changes
    EXPECT_FALSE(Changed());
    EXPECT_EQ(General().edtTempFolder->AltButton()->toolTip(), "Use the system's temporary folder");
    // A chosen folder goes into the field exactly as it was picked, with no slash added. The
    // second button differs in this, as the check below shows.
    TMessageDialogs::QueueFileName(Env.Path());
    General().edtTempFolder->Button()->click();
    EXPECT_EQ(General().edtTempFolder->text(), Env.Path());

    General().edtTempFolder->AltButton()->click();
    std::string temp = std::filesystem::temp_directory_path().string();
    // The system may report its temporary folder with or without a final slash, but the field is
    // expected to end in one. "/tmp" becomes "/tmp/", and "/tmp/" stays as it is.
    if (temp.back() != '/')
        temp += '/';
    EXPECT_EQ(General().edtTempFolder->text().toStdString(), temp);
}

TEST_F(SettingsPages, EditorButtonOpensTheFieldsFileAndTakesBackTheEditorsFileName)
{
    Start();
    TButtonEdit* field = Email().edtEmailTextTemplate;
    const QString existing = Env.Path() + "/existing.template";
    WriteFile(existing, "<message>\r\n");
    field->setText(existing);
    Frm->ClearSettingsChanged();

    QString seenTitle;
    // Starts at -1, which is not the index of a list entry, so the later check for 1 also fails if
    // the editor was not opened at all.
    int seenType = -1;
    // Takes the place of showing the editor, so no window waits for a user. It runs during the
    // button click, and its references to the local variables stay valid for that time.
    Frm->SettingsPages()->ShowEditor = [&](TfrmTemplateEditor& editor) {
        seenTitle = editor.windowTitle();
        seenType = editor.MessageTypeList()->currentIndex();
    };
    field->AltButton()->click();
    EXPECT_EQ(seenTitle, "Template Editor - " + existing);
    EXPECT_EQ(seenType, 1) << "the text-message field opens the text-message tags";
    EXPECT_EQ(field->text(), existing);
    EXPECT_FALSE(Changed()) << "the same name does not mark a change";

    // The hook from above is still set, and it just looks at the editor and saves nothing.
    field->setText(Env.Path() + "/missing.template");
    Frm->ClearSettingsChanged();
    field->AltButton()->click();  // a new text, never saved: the field keeps its path
    EXPECT_EQ(field->text(), Env.Path() + "/missing.template");
    EXPECT_FALSE(Changed());

    Frm->SettingsPages()->ShowEditor = [&](TfrmTemplateEditor& editor) {
        editor.TextArea()->setPlainText("<subject>");
        // The field's file does not exist, so saving asks for a name. It is queued before
        // SaveTemplate, and the field must take over that name once the editor is done.
        TMessageDialogs::QueueFileName(Env.Path() + "/new.template");
        editor.SaveTemplate();
    };
    field->AltButton()->click();
    EXPECT_EQ(field->text(), Env.Path() + "/new.template");
    // The editor's text had no line break, but the saved file ends its line with a carriage return
    // and line feed.
    EXPECT_EQ(ReadFile(Env.Path() + "/new.template"), "<subject>\r\n");
    EXPECT_TRUE(Changed());
}

}  // namespace
