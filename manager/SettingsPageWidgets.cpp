/*
 * Builds the widgets of the settings pages and lays them out; no signal is connected and no
 * setting is read here. Each page constructor creates its controls through the helpers at the top,
 * stores them in its public members and adds the groups from top to bottom. Those members have no
 * initial value of their own, so they may be used only once the constructor has finished. Most
 * controls are created without a parent and get one when their layout is attached to a group or
 * page, which then owns and deletes them.
 */
#include "manager/SettingsPageWidgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "manager/Glyphs.h"

namespace manager {

namespace {

constexpr int kPageMargin = 12;

// A hint has the form "short|long": the part before the bar becomes the tooltip, the part after it
// the status bar text. "Send Test Message|Send one test message..." is split that way, while
// "Browse for a folder" has no bar and serves as both. Only the first bar splits.
void SetHint(QWidget* widget, const QString& hint)
{
    int bar = static_cast<int>(hint.indexOf(QLatin1Char('|')));
    widget->setToolTip(bar < 0 ? hint : hint.left(bar));
    widget->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

// Creating the layout with the page as its parent installs it there, so a page must call this once
// and add its groups to the result.
QVBoxLayout* PageLayout(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    layout->setSpacing(10);
    return layout;
}

QCheckBox* AddCheckBox(QGridLayout* grid, int row, const QString& caption, const char* name)
{
    auto* box = new QCheckBox(caption);
    box->setObjectName(QLatin1String(name));
    // Spans four columns so that a long caption doesn't widen column 0, which other rows share
    // with a label or check box followed by a spin box.
    grid->addWidget(box, row, 0, 1, 4);
    return box;
}

QSpinBox* NewSpinBox(const char* name)
{
    auto* spin = new QSpinBox;
    spin->setObjectName(QLatin1String(name));
    // The spin box holds values to this range: setting 0 gives 1 and setting 250 gives 100. A
    // stored number outside the range therefore doesn't survive being shown.
    spin->setRange(1, 100);
    spin->setMinimumWidth(70);
    return spin;
}

// A template-path field: browse button and editor button with their hints.
TButtonEdit* NewTemplateField(const char* name)
{
    auto* field = new TButtonEdit;
    field->setObjectName(QLatin1String(name));
    SetHint(field->Button(), QStringLiteral("Browse for template file|Browse for the message template file."));
    field->AltButton()->setIcon(Glyph(TGlyph::Pencil));
    SetHint(field->AltButton(), QStringLiteral("Template Editor|Create or edit a message template file."));
    return field;
}

// The row captions carry the shortcuts. QFormLayout makes each label the buddy of its field, so
// Alt+P moves to the phone field and, through the focus proxy of TButtonEdit, into its text box.
QGroupBox* TemplatesGroup(const QString& title, TButtonEdit* phone, TButtonEdit* text)
{
    auto* group = new QGroupBox(title);
    auto* form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->addRow(QObject::tr("&Phone Message Template:"), phone);
    form->addRow(QObject::tr("Te&xt Message Template:"), text);
    return group;
}

TSummaryLabel AddSummary(QFormLayout* form, const QString& caption, const QString& initial)
{
    TSummaryLabel label{new QLabel(caption), new QLabel(initial)};
    // Lets the user select and copy the value although it can't be edited.
    label.Value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Changes a copy of the label's own font, so that family and size stay as they are and only
    // the weight differs.
    QFont bold = label.Value->font();
    bold.setBold(true);
    label.Value->setFont(bold);
    form->addRow(label.Caption, label.Value);
    return label;
}

// "Send Test Message..." at the right of its own row.
QPushButton* AddTestMessageButton(QVBoxLayout* layout, QWidget* page)
{
    auto* button = new QPushButton(QObject::tr("Send Test Message\u2026"), page);
    // The email, SMS and Pushover pages all use this object name, so a search by name has to start
    // from the page and not from the main window.
    button->setObjectName("btnSendTestMessage");
    SetHint(button, QObject::tr("Send Test Message|Send one test message with the saved settings and show the "
                                "server's answer."));
    auto* row = new QHBoxLayout;
    // The stretch before the button takes up the spare width and pushes it to the right edge.
    row->addStretch(1);
    row->addWidget(button);
    layout->addLayout(row);
    return button;
}

}  // namespace

// The parts are created in the initialiser list with this widget as their parent, so the accessors
// never return null and the parts are deleted with it. The main button gets a folder icon here;
// the second one has none until the caller sets it.
TButtonEdit::TButtonEdit(QWidget* parent)
    : QWidget(parent), FEdit(new QLineEdit(this)), FButton(new QToolButton(this)), FAltButton(new QToolButton(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    FButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    for (QToolButton* button : {FButton, FAltButton}) {
        button->setAutoRaise(false);
        // The buttons can be reached with Tab, but a click doesn't take the focus away from the
        // text box.
        button->setFocusPolicy(Qt::TabFocus);
        button->setIconSize(QSize(16, 16));
    }
    FEdit->setMinimumWidth(320);
    row->addWidget(FEdit, 1);
    row->addWidget(FButton);
    row->addWidget(FAltButton);
    // Focus given to the whole widget goes to the text box, which also makes label shortcuts work.
    setFocusProxy(FEdit);
}

// The caller still has to add the returned frame to a layout; parent only sets who owns it.
QWidget* CreateInformationPanel(QWidget* parent, const QString& title, const QString& text)
{
    auto* panel = new QFrame(parent);
    panel->setFrameShape(QFrame::StyledPanel);
    // Without this the Base role set next would not be painted, and the panel would have the same
    // background as the page.
    panel->setAutoFillBackground(true);
    panel->setBackgroundRole(QPalette::Base);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(12);
    auto* glyph = new QLabel(panel);
    glyph->setPixmap(panel->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    glyph->setAlignment(Qt::AlignTop);
    auto* column = new QVBoxLayout;
    auto* heading = new QLabel(title, panel);
    heading->setObjectName(QStringLiteral("lblInformationTitle"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto* body = new QLabel(text, panel);
    body->setObjectName(QStringLiteral("lblInformationText"));
    // The text is always read as HTML, so a literal "<" or "&" in it must be escaped by the
    // caller.
    body->setTextFormat(Qt::RichText);
    body->setWordWrap(true);
    column->addWidget(heading);
    column->addWidget(body);
    row->addWidget(glyph);
    // The text column takes the remaining width, so the wrapped text follows the window while the
    // glyph keeps its size.
    row->addLayout(column, 1);
    return panel;
}

// --- General Settings ----------------------------------------------------------

TGeneralSettingsPage::TGeneralSettingsPage(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* layout = PageLayout(this);
    layout->addWidget(BuildProcessingGroup());
    layout->addWidget(BuildFoldersGroup());
    layout->addWidget(BuildActivityLogGroup());
    // The stretch at the end gathers spare height below the groups, which would otherwise be
    // spread out to fill the page.
    layout->addStretch(1);
}

QGroupBox* TGeneralSettingsPage::BuildProcessingGroup()
{
    auto* group = new QGroupBox(tr("Message Processing"));
    auto* grid = new QGridLayout(group);
    chkActive = AddCheckBox(grid, 0, tr("&Active"), "chkActive");
    chkProcessEmails = AddCheckBox(grid, 1, tr("Process &Emails"), "chkProcessEmails");
    chkProcessSMS = AddCheckBox(grid, 2, tr("Process &SMS"), "chkProcessSMS");
    chkProcessPushover = AddCheckBox(grid, 3, tr("Process &Pushover"), "chkProcessPushover");
    edtCheckTime = NewSpinBox("edtCheckTime");
    auto* every = new QLabel(tr("Process E&very "));
    // In a grid the buddy must be set by hand; without it the shortcut in the caption would not
    // lead to the spin box.
    every->setBuddy(edtCheckTime);
    grid->addWidget(every, 4, 0);
    grid->addWidget(edtCheckTime, 4, 1);
    grid->addWidget(new QLabel(tr("minutes")), 4, 2);
    // The empty part of column 3 absorbs extra width, so "minutes" stays right beside the spin
    // box.
    grid->setColumnStretch(3, 1);
    return group;
}

QGroupBox* TGeneralSettingsPage::BuildFoldersGroup()
{
    auto* group = new QGroupBox(tr("Folders"));
    auto* form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    edtTempFolder = new TButtonEdit;
    edtTempFolder->setObjectName(QStringLiteral("edtTempFolder"));
    SetHint(edtTempFolder->Button(), tr("Browse for a folder"));
    // TButtonEdit gives the second button no icon, and the pencil of the template fields would not
    // suit this one, which stands for the system's temporary folder.
    edtTempFolder->AltButton()->setIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));
    SetHint(edtTempFolder->AltButton(), tr("Use the system's temporary folder"));
    form->addRow(tr("Temporary File F&older:"), edtTempFolder);
    return group;
}

QGroupBox* TGeneralSettingsPage::BuildActivityLogGroup()
{
    auto* group = new QGroupBox(tr("Activity Log"));
    auto* grid = new QGridLayout(group);
    chkDetailedLog = AddCheckBox(grid, 0, tr("&Detailed Activity Log"), "chkDetailedLog");
    // Not made with AddCheckBox(), whose four-column span would cover the spin box and label of
    // this row. Caption, number and "log files" read as one sentence.
    chkLimitLogs = new QCheckBox(tr("Only keep the &last"));
    chkLimitLogs->setObjectName(QStringLiteral("chkLimitLogs"));
    edtMaximumLogs = NewSpinBox("edtMaximumLogs");
    grid->addWidget(chkLimitLogs, 1, 0);
    grid->addWidget(edtMaximumLogs, 1, 1);
    grid->addWidget(new QLabel(tr("log files")), 1, 2);
    chkLogSMSRequests = AddCheckBox(grid, 2, tr("Log SMS &Requests"), "chkLogSMSRequests");
    grid->setColumnStretch(3, 1);
    return group;
}

// --- Email Settings -------------------------------------------------------------

TEmailSettingsPage::TEmailSettingsPage(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* layout = PageLayout(this);
    layout->addWidget(BuildServerGroup());
    layout->addWidget(BuildTemplatesGroup());
    layout->addWidget(BuildSubjectGroup());
    // The order of these calls is the order on the page: the test button stands below the groups
    // and above the panel.
    btnSendTestMessage = AddTestMessageButton(layout, this);
    layout->addWidget(CreateInformationPanel(
        this, tr("Information About SMTP Server Settings"),
        tr("To change the SMTP Server Settings, login to Quorvel as an administrator, select "
           "<b>Communication Settings</b> from the <b>System Admin</b> menu, then select <b>Email</b>.")));
    layout->addStretch(1);
}

QGroupBox* TEmailSettingsPage::BuildServerGroup()
{
    auto* group = new QGroupBox(tr("SMTP Server Settings"));
    auto* form = new QFormLayout(group);
    form->setHorizontalSpacing(16);
    lblMailServer = AddSummary(form, tr("SMTP Server:"), tr("Not set"));
    lblMailPort = AddSummary(form, tr("SMTP Port:"), tr("Not set"));
    lblAccountUsername = AddSummary(form, tr("Account Name:"), tr("Not set"));
    lblAccountPassword = AddSummary(form, tr("Account Password:"), tr("Not set"));
    // Takes back the mouse selection that AddSummary() allows, so the password line can't be
    // selected and copied like the others.
    lblAccountPassword.Value->setTextInteractionFlags(Qt::NoTextInteraction);
    lblSenderName = AddSummary(form, tr("Sender Name:"), tr("Not Set"));
    lblSenderEmail = AddSummary(form, tr("Sender Email:"), tr("Not Set"));
    return group;
}

QGroupBox* TEmailSettingsPage::BuildTemplatesGroup()
{
    // Both fields must exist before TemplatesGroup() is called, since it puts them straight into
    // its form.
    edtEmailPhoneTemplate = NewTemplateField("edtEmailPhoneTemplate");
    edtEmailTextTemplate = NewTemplateField("edtEmailTextTemplate");
    return TemplatesGroup(tr("Email Templates"), edtEmailPhoneTemplate, edtEmailTextTemplate);
}

QGroupBox* TEmailSettingsPage::BuildSubjectGroup()
{
    auto* group = new QGroupBox(tr("Email Subject"));
    auto* grid = new QGridLayout(group);
    // A button group is not a widget and no layout adopts it, so it gets the group box as its
    // parent to be deleted with it.
    rgpEmailSubject = new QButtonGroup(group);
    const QString captions[] = {tr("Use &Message Subject"), tr("Use &Custom Subject:"), tr("Use F&ield for Subject:")};
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(captions[i]);
        // The loop index is both the button's id and its grid row. No button is checked here, so
        // checkedId() gives -1 until one is chosen.
        rgpEmailSubject->addButton(radio, i);
        grid->addWidget(radio, i, 0);
    }
    edtEmailSubject = new QLineEdit(tr("Message from Quorvel."));
    edtEmailSubject->setObjectName(QStringLiteral("edtEmailSubject"));
    edtEmailSubject->setMinimumWidth(320);
    comEmailSubjectField = new QComboBox;
    comEmailSubjectField->setObjectName(QStringLiteral("comEmailSubjectField"));
    comEmailSubjectField->addItems({tr("Caller"), tr("Company"), tr("Subject")});
    comEmailSubjectField->setMinimumWidth(160);
    // The text box and the list sit in the rows of the choices they belong to, 1 for the custom
    // subject and 2 for the field; row 0 needs no input.
    grid->addWidget(edtEmailSubject, 1, 1);
    grid->addWidget(comEmailSubjectField, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    return group;
}

// --- SMS Settings ---------------------------------------------------------------

TSMSSettingsPage::TSMSSettingsPage(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* layout = PageLayout(this);
    auto* provider = new QGroupBox(tr("SMS Gateway Provider"));
    auto* form = new QFormLayout(provider);
    form->setHorizontalSpacing(16);
    // The only summary line of this page; it reads "Not set" until a value is put into
    // lblSMSProvider.Value.
    lblSMSProvider = AddSummary(form, tr("SMS Gateway:"), tr("Not set"));
    layout->addWidget(provider);
    edtSMSPhoneMessageTemplate = NewTemplateField("edtSMSPhoneMessageTemplate");
    edtSMSTextMessageTemplate = NewTemplateField("edtSMSTextMessageTemplate");
    layout->addWidget(
        TemplatesGroup(tr("SMS Message Templates"), edtSMSPhoneMessageTemplate, edtSMSTextMessageTemplate));
    btnSendTestMessage = AddTestMessageButton(layout, this);
    layout->addWidget(CreateInformationPanel(
        this, tr("Information About SMS Settings"),
        tr("To change the SMS Settings, login to Quorvel as an administrator, select "
           "<b>Communication Settings</b> from the <b>System Admin</b> menu, then select <b>SMS</b>.")));
    layout->addStretch(1);
}

// --- Pushover -------------------------------------------------------------------

TPushoverSettingsPage::TPushoverSettingsPage(QWidget* parent) : QWidget(parent)
{
    // Built like the SMS page but without a summary group, so the templates come first.
    QVBoxLayout* layout = PageLayout(this);
    edtPushoverPhoneTemplate = NewTemplateField("edtPushoverPhoneTemplate");
    edtPushoverTextTemplate = NewTemplateField("edtPushoverTextTemplate");
    layout->addWidget(
        TemplatesGroup(tr("Pushover Message Templates"), edtPushoverPhoneTemplate, edtPushoverTextTemplate));
    btnSendTestMessage = AddTestMessageButton(layout, this);
    layout->addWidget(CreateInformationPanel(
        this, tr("Information About Pushover Settings"),
        tr("To change the Pushover Settings, login to Quorvel as an administrator, select "
           "<b>Communication Settings</b> from the <b>System Admin</b> menu, then select <b>Pushover</b>.")));
    layout->addStretch(1);
}

}  // namespace manager
