/*
 * Carries settings between the data module and the controls of four pages, and handles the buttons
 * beside the path fields. DisplaySettings loads two records and fills the controls from them;
 * SettingsFromControls is the way back, and StoreSettings hands its result to the data module. The
 * six template paths are rows of FTemplateFields, which drives their change tracking, browsing and
 * editing and so has to be filled before the Connect methods run. FLoading is shared by filling
 * and tracking: while it is set, MarkChanged emits nothing. Browsing, editing and recreating
 * templates alter only fields and files; a new path is saved with the next StoreSettings.
 */
#include "manager/SettingsPages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

#include <filesystem>
#include <memory>

#include "manager/CommandErrors.h"
#include "manager/ManagerDataModule.h"
#include "manager/EmailTemplateEditor.h"
#include "manager/ManagerGlobals.h"
#include "manager/MessageDialogs.h"
#include "manager/PushoverTemplateEditor.h"
#include "manager/SMSTemplateEditor.h"
#include "manager/SettingsPageWidgets.h"
#include "common/TemplateFiles.h"

namespace manager {

namespace {

const QString kTemplateFilter = QStringLiteral("Message Template (*.template);;All Files (*)");
// The default SMS templates end in ".template", older ones in ".tem".
const QString kSMSFilter = QStringLiteral("Message Template (*.tem *.template);;All Files (*)");

// Restores a flag when the scope ends, also by an exception.
class TFlagGuard {
public:
    // The flag is held by reference, so it has to outlive the guard. The destructor leaves it
    // false whatever it was before, which suits a flag that is set nowhere else.
    explicit TFlagGuard(bool& flag) : FFlag(flag) { FFlag = true; }
    ~TFlagGuard() { FFlag = false; }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
    bool& FFlag;
};

// Leaves a field that already shows the path alone, so that an unchanged path does not count as an
// edit.
void SetFieldText(TButtonEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

// Checks the button with this id, or clears the whole group when there is none. An index of -1,
// which checkedId() gives for an empty choice, therefore comes back as an empty choice.
void SetRadioIndex(QButtonGroup* group, int index)
{
    if (QAbstractButton* button = group->button(index)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group refuses to uncheck its checked button, so exclusivity has to be off while
    // the buttons are cleared and on again afterwards.
    group->setExclusive(false);  // no item chosen
    for (QAbstractButton* button : group->buttons())
        button->setChecked(false);
    group->setExclusive(true);
}

}  // namespace

// The caller owns the editor through the returned pointer, although owner is also its Qt parent.
// Destroying it first is fine, since a QObject removes itself from its parent.
std::unique_ptr<TfrmTemplateEditor> CreateTemplateEditor(TSettingsPages::TEditorKind kind, QWidget* owner,
                                                         const QString& templateFilename, int messageType)
{
    switch (kind) {
    case TSettingsPages::TEditorKind::Email:
        return std::make_unique<TfrmEmailTemplateEditor>(owner, templateFilename, messageType);
    case TSettingsPages::TEditorKind::SMS:
        return std::make_unique<TfrmSMSTemplateEditor>(owner, templateFilename, messageType);
    case TSettingsPages::TEditorKind::Pushover:
        // Pushover leaves the switch for the return below it, so that every path through the
        // function yields an editor.
        break;
    }
    return std::make_unique<TfrmPushoverTemplateEditor>(owner, templateFilename, messageType);
}

TSettingsPages::TSettingsPages(TdmMain& dm, QWidget* window)
    : QObject(window),
      FDataModule(dm),
      FWindow(window),
      FGeneral(new TGeneralSettingsPage(window)),
      FEmail(new TEmailSettingsPage(window)),
      FSMS(new TSMSSettingsPage(window)),
      FPushover(new TPushoverSettingsPage(window))
{
    // A child widget without a place in a layout would appear in the window's corner when the
    // window is shown, so each page stays hidden until it is put somewhere.
    for (QWidget* page : {static_cast<QWidget*>(FGeneral), static_cast<QWidget*>(FEmail),
                          static_cast<QWidget*>(FSMS), static_cast<QWidget*>(FPushover)})
        page->hide();
    // exec() returns only when the dialog is closed, and EditTemplate relies on that: it reads the
    // file name right after this call. A replacement has to finish its work before it returns too.
    ShowEditor = [](TfrmTemplateEditor& editor) { editor.exec(); };
    // The last value of a row is the message type given to the editor: 0 for phone messages, 1 for
    // text messages.
    FTemplateFields = {
        {FEmail->edtEmailPhoneTemplate, tr("Select a Phone Message Template"), kTemplateFilter,
         TEditorKind::Email, 0},
        {FEmail->edtEmailTextTemplate, tr("Select a Text Message Template"), kTemplateFilter, TEditorKind::Email,
         1},
        {FSMS->edtSMSPhoneMessageTemplate, tr("Select an SMS Message Template"), kSMSFilter, TEditorKind::SMS, 0},
        {FSMS->edtSMSTextMessageTemplate, tr("Select an SMS Message Template"), kSMSFilter, TEditorKind::SMS, 1},
        {FPushover->edtPushoverPhoneTemplate, tr("Select a Phone Message Template"), kTemplateFilter,
         TEditorKind::Pushover, 0},
        {FPushover->edtPushoverTextTemplate, tr("Select a Text Message Template"), kTemplateFilter,
         TEditorKind::Pushover, 1},
    };
    // ConnectChangeTracking and ConnectTemplateFields loop over FTemplateFields, so they come
    // after the table; with an empty table the six path fields would have neither tracking nor
    // working buttons.
    ConnectChangeTracking();
    ConnectTemplateFields();
    ConnectTempFolderButtons();
}

// Call this before DisplaySettings, so that the boxes are filled with the rest. Until then both
// settings are read as false by SettingsFromControls. Each call adds connections, so the same
// boxes should be passed once only.
void TSettingsPages::SetAutoRefreshBoxes(QCheckBox* logBox, QCheckBox* queueBox)
{
    FAutoRefreshLog = logBox;
    FAutoRefreshQueue = queueBox;
    for (QCheckBox* box : {logBox, queueBox})
        connect(box, &QCheckBox::clicked, this, &TSettingsPages::MarkChanged);
}

// Every tracked control ends here. Changes made by code outside DisplaySettings, such as a path
// set by a browse button, do count as edits.
void TSettingsPages::MarkChanged()
{
    if (!FLoading)
        emit Changed();
}

void TSettingsPages::ConnectChangeTracking()
{
    // clicked comes only from the user, not from setChecked(), so the check boxes would stay quiet
    // during filling even without FLoading.
    for (QCheckBox* box : {FGeneral->chkActive, FGeneral->chkProcessEmails, FGeneral->chkProcessSMS,
                           FGeneral->chkProcessPushover, FGeneral->chkDetailedLog, FGeneral->chkLimitLogs,
                           FGeneral->chkLogSMSRequests})
        connect(box, &QCheckBox::clicked, this, &TSettingsPages::MarkChanged);
    // valueChanged, and below it textChanged and currentIndexChanged, are also emitted when code
    // sets the value. For these signals the FLoading test in MarkChanged is what keeps filling
    // from being reported as an edit.
    for (QSpinBox* spin : {FGeneral->edtCheckTime, FGeneral->edtMaximumLogs})
        connect(spin, &QSpinBox::valueChanged, this, &TSettingsPages::MarkChanged);
    connect(FGeneral->edtTempFolder->Edit(), &QLineEdit::textChanged, this, &TSettingsPages::MarkChanged);
    connect(FEmail->edtEmailSubject, &QLineEdit::textChanged, this, &TSettingsPages::MarkChanged);
    connect(FEmail->comEmailSubjectField, &QComboBox::currentIndexChanged, this, &TSettingsPages::MarkChanged);
    connect(FEmail->rgpEmailSubject, &QButtonGroup::idClicked, this, &TSettingsPages::MarkChanged);
    for (const TTemplateField& field : FTemplateFields)
        connect(field.Field->Edit(), &QLineEdit::textChanged, this, &TSettingsPages::MarkChanged);
}

void TSettingsPages::ConnectTemplateFields()
{
    for (const TTemplateField& field : FTemplateFields) {
        // The row is captured by copy, because the lambda runs long after the loop's reference has
        // gone. The copied Field pointer still leads to the same control.
        connect(field.Field->Button(), &QToolButton::clicked, this, [this, field] { BrowseTemplate(field); });
        connect(field.Field->AltButton(), &QToolButton::clicked, this, [this, field] { EditTemplate(field); });
    }
}

void TSettingsPages::ConnectTempFolderButtons()
{
    connect(FGeneral->edtTempFolder->Button(), &QToolButton::clicked, this, &TSettingsPages::BrowseTempFolder);
    connect(FGeneral->edtTempFolder->AltButton(), &QToolButton::clicked, this, &TSettingsPages::UseTempFolder);
}

// --- Filling and storing ----------------------------------------------------------

void TSettingsPages::DisplaySettings()
{
    // Set before the first control is touched and cleared at the end of the method, also when a
    // load or the save below throws.
    TFlagGuard loading(FLoading);
    TCommunicationSettings comm;
    // Both records are loaded before anything is shown, so an exception from either load leaves
    // the pages with their former contents.
    FDataModule.ShowCommunicationSettings(comm);
    TOrvaletSettings settings;
    bool defaultSettings = false;
    FDataModule.LoadOrvaletSettings(settings, defaultSettings);
    ShowSummary(comm);
    ShowSettings(settings);
    // No control shows this value. It has to be kept before StoreSettings below, since
    // SettingsFromControls writes it back from here.
    FDoServiceCheck = settings.DoServiceCheck;
    // What is stored is read back from the controls, not taken from the loaded record. A number
    // outside a spin box's range is thus saved as the limit that the box shows.
    if (defaultSettings)
        StoreSettings();
}

// A value the Quorvel application leaves empty (or a port of 0) reads "Not
// set", as before the pages were filled.
void TSettingsPages::ShowSummary(const TCommunicationSettings& comm)
{
    // The second argument lets the two sender fields use their own spelling, "Not Set", while the
    // others take the default, "Not set".
    const auto orNotSet = [](const QString& value, const QString& notSet = tr("Not set")) {
        return value.isEmpty() ? notSet : value;
    };
    FEmail->lblMailServer.Value->setText(orNotSet(comm.MailServer));
    // The port is a number, so it needs its own test: 587 is shown as "587", while 0 or a negative
    // value reads "Not set".
    FEmail->lblMailPort.Value->setText(comm.MailPort > 0 ? QString::number(comm.MailPort) : tr("Not set"));
    FEmail->lblAccountUsername.Value->setText(orNotSet(comm.AccountUsername));
    // Never shown in clear: a fixed mask tells only whether one is set.
    FEmail->lblAccountPassword.Value->setText(comm.AccountPassword.isEmpty() ? tr("Not set")
                                                                             : QString(8, QChar(0x2022)));
    FEmail->lblSenderName.Value->setText(orNotSet(comm.SenderName, tr("Not Set")));
    FEmail->lblSenderEmail.Value->setText(orNotSet(comm.SenderEmail, tr("Not Set")));
    FSMS->lblSMSProvider.Value->setText(orNotSet(comm.SMSProvider));
}

// Counterpart of SettingsFromControls. A setting has to appear in both methods: if it were missing
// here, the next save would write what its control happened to hold instead of the loaded value.
void TSettingsPages::ShowSettings(const TOrvaletSettings& s)
{
    FGeneral->chkActive->setChecked(s.Active);
    FGeneral->chkProcessEmails->setChecked(s.ProcessEmails);
    FGeneral->chkProcessSMS->setChecked(s.ProcessSMS);
    FGeneral->chkProcessPushover->setChecked(s.ProcessPushover);
    FGeneral->edtCheckTime->setValue(s.ProcessCheckTime);
    FGeneral->edtTempFolder->setText(ToQ(s.TempDirectory));
    FGeneral->chkDetailedLog->setChecked(s.DetailedLog);
    FGeneral->chkLimitLogs->setChecked(s.LimitLogs);
    FGeneral->edtMaximumLogs->setValue(s.MaximumLogCount);
    FGeneral->chkLogSMSRequests->setChecked(s.LogSMSRequests);
    // The two auto refresh boxes belong to other pages and are null until SetAutoRefreshBoxes has
    // been called.
    if (FAutoRefreshLog)
        FAutoRefreshLog->setChecked(s.AutoRefreshLog);
    if (FAutoRefreshQueue)
        FAutoRefreshQueue->setChecked(s.AutoRefreshMessageQueue);
    FEmail->edtEmailPhoneTemplate->setText(ToQ(s.EmailPhoneMessageTemplate));
    FEmail->edtEmailTextTemplate->setText(ToQ(s.EmailTextMessageTemplate));
    SetRadioIndex(FEmail->rgpEmailSubject, s.EmailSubjectFormat);
    FEmail->edtEmailSubject->setText(ToQ(s.EmailSubject));
    // An index outside the list shows no choice. With five entries, 4 selects the last one, while
    // 5 or -2 gives -1, and a later save then writes -1.
    FEmail->comEmailSubjectField->setCurrentIndex(
        s.EmailSubjectField >= 0 && s.EmailSubjectField < FEmail->comEmailSubjectField->count()
            ? s.EmailSubjectField
            : -1);
    FSMS->edtSMSPhoneMessageTemplate->setText(ToQ(s.SMSPhoneMessageTemplate));
    FSMS->edtSMSTextMessageTemplate->setText(ToQ(s.SMSTextMessageTemplate));
    FPushover->edtPushoverPhoneTemplate->setText(ToQ(s.PushoverPhoneMessageTemplate));
    FPushover->edtPushoverTextTemplate->setText(ToQ(s.PushoverTextMessageTemplate));
}

// Builds a fresh record, so a field that is not assigned here would be saved with the record's
// initial value rather than the one in the database.
TOrvaletSettings TSettingsPages::SettingsFromControls() const
{
    TOrvaletSettings s;
    s.Active = FGeneral->chkActive->isChecked();
    s.ProcessEmails = FGeneral->chkProcessEmails->isChecked();
    s.ProcessSMS = FGeneral->chkProcessSMS->isChecked();
    s.ProcessPushover = FGeneral->chkProcessPushover->isChecked();
    s.ProcessCheckTime = FGeneral->edtCheckTime->value();
    s.TempDirectory = ToStd(FGeneral->edtTempFolder->text());
    s.DetailedLog = FGeneral->chkDetailedLog->isChecked();
    s.LimitLogs = FGeneral->chkLimitLogs->isChecked();
    s.MaximumLogCount = FGeneral->edtMaximumLogs->value();
    s.LogSMSRequests = FGeneral->chkLogSMSRequests->isChecked();
    s.AutoRefreshLog = FAutoRefreshLog && FAutoRefreshLog->isChecked();
    s.AutoRefreshMessageQueue = FAutoRefreshQueue && FAutoRefreshQueue->isChecked();
    // Gives -1 when no button is checked, which SetRadioIndex turns back into an empty choice.
    s.EmailSubjectFormat = FEmail->rgpEmailSubject->checkedId();
    s.EmailSubject = ToStd(FEmail->edtEmailSubject->text());
    s.EmailSubjectField = FEmail->comEmailSubjectField->currentIndex();
    s.EmailPhoneMessageTemplate = ToStd(FEmail->edtEmailPhoneTemplate->text());
    s.EmailTextMessageTemplate = ToStd(FEmail->edtEmailTextTemplate->text());
    s.SMSPhoneMessageTemplate = ToStd(FSMS->edtSMSPhoneMessageTemplate->text());
    s.SMSTextMessageTemplate = ToStd(FSMS->edtSMSTextMessageTemplate->text());
    s.PushoverPhoneMessageTemplate = ToStd(FPushover->edtPushoverPhoneTemplate->text());
    s.PushoverTextMessageTemplate = ToStd(FPushover->edtPushoverTextTemplate->text());
    // Passed through from the last DisplaySettings; before the first one it is true, the member's
    // initial value.
    s.DoServiceCheck = FDoServiceCheck;
    return s;
}

void TSettingsPages::StoreSettings() { FDataModule.SaveOrvaletSettings(SettingsFromControls()); }

// --- Buttons of the path fields ------------------------------------------------

void TSettingsPages::BrowseTemplate(const TTemplateField& field)
{
    const QString current = field.Field->text();
    // The dialog opens where the current template lies: "/data/sms/a.template" gives "/data/sms".
    // An empty field starts in the application's data folder.
    const QString start = current.isEmpty() ? Global.ApplicationDataFolder : QFileInfo(current).path();
    const QString chosen = TMessageDialogs::GetOpenFileName(FWindow, field.BrowseTitle, start, field.Filter);
    // An empty result means that nothing was chosen, and the old path stays.
    if (!chosen.isEmpty())
        field.Field->setText(chosen);
}

void TSettingsPages::EditTemplate(const TTemplateField& field)
{
    // The editor gets the path as it stands in the field, saved or not, and is destroyed at the
    // end of this method.
    std::unique_ptr<TfrmTemplateEditor> editor =
        CreateTemplateEditor(field.Editor, FWindow, field.Field->text(), field.MessageType);
    ShowEditor(*editor);
    // Open or Save As in the editor may have moved to another file, and the field follows it. The
    // name is empty after New without a save, or if no file was ever loaded; the field then keeps
    // its path.
    if (!editor->TemplateFilename().isEmpty())
        SetFieldText(field.Field, editor->TemplateFilename());
}

void TSettingsPages::BrowseTempFolder()
{
    const QString current = FGeneral->edtTempFolder->text();
    // Unlike a template path, the current text is itself a folder, so it is the starting point
    // without being shortened.
    const QString chosen = TMessageDialogs::GetExistingDirectory(
        FWindow, tr("Select the Temporary File Folder"), current.isEmpty() ? Global.ApplicationDataFolder : current);
    if (!chosen.isEmpty())
        FGeneral->edtTempFolder->setText(chosen);
}

// The system's temporary folder, ending in a separator.
void TSettingsPages::UseTempFolder()
{
    std::error_code error;
    // With an error code the call does not throw; it returns an empty path on failure, for example
    // when the folder named by the environment does not exist. The fallback then applies.
    std::string folder = std::filesystem::temp_directory_path(error).string();
    if (error || folder.empty())
        folder = "/tmp";
    // back() needs a string that is not empty, which the fallback above guarantees. "/var/tmp"
    // becomes "/var/tmp/", and a path that already ends in a slash is left as it is.
    if (folder.back() != '/')
        folder += '/';
    FGeneral->edtTempFolder->setText(ToQ(folder));
}

// --- Recreate commands -------------------------------------------------------------

void TSettingsPages::RecreateTemplates(TTemplateKind phone, TTemplateKind text, TButtonEdit* phoneField,
                                       TButtonEdit* textField, const QString& question)
{
    // The question comes before any file is touched, because the default files are overwritten
    // without a further one.
    if (!ConfirmYesNo(FWindow, question))
        return;
    RunCommand(FWindow, [&] {
        const QString folder = Global.ApplicationDataFolder + QLatin1Char('/');
        const QString phonePath = folder + ToQ(DefaultTemplateFileName(phone));
        const QString textPath = folder + ToQ(DefaultTemplateFileName(text));
        // Both files are written before either field is changed. If a write throws, neither field
        // points to a new path, though the first file may already have been replaced.
        SaveTemplateFile(ToStd(phonePath), DefaultTemplateLines(phone));
        SaveTemplateFile(ToStd(textPath), DefaultTemplateLines(text));
        // Outside loading a changed path is reported through Changed like typing; a field that
        // already names the default file reports nothing, although the file's contents are new.
        SetFieldText(phoneField, phonePath);
        SetFieldText(textField, textPath);
    });
}

void TSettingsPages::RecreateEmailTemplates()
{
    RecreateTemplates(TTemplateKind::EmailPhone, TTemplateKind::EmailText, FEmail->edtEmailPhoneTemplate,
                      FEmail->edtEmailTextTemplate,
                      tr("This option will recreate the default Email templates.  If the templates already "
                         "exist then they will be overwritten.\n\nAre you sure you want to continue?"));
}

void TSettingsPages::RecreateSMSTemplates()
{
    RecreateTemplates(TTemplateKind::SMSPhone, TTemplateKind::SMSText, FSMS->edtSMSPhoneMessageTemplate,
                      FSMS->edtSMSTextMessageTemplate,
                      tr("This option will recreate the default SMS templates.  If the templates already "
                         "exist then they will be overwritten.\n\nAre you sure you want to continue?"));
}

void TSettingsPages::RecreatePushoverTemplates()
{
    RecreateTemplates(TTemplateKind::PushoverPhone, TTemplateKind::PushoverText, FPushover->edtPushoverPhoneTemplate,
                      FPushover->edtPushoverTextTemplate,
                      tr("This option will recreate the default Pushover templates.  If the templates already "
                         "exist then they will be overwritten.\n\nAre you sure you want to continue?"));
}

}  // namespace manager
