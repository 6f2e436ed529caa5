#pragma once
// The four settings pages of the main window as widgets: their groups,
// controls, read-only summary labels and information panels. What the
// controls mean, how they are filled and saved and what their buttons do is
// TSettingsPages' affair (SettingsPages.h).
#include <QLineEdit>
#include <QString>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;

namespace manager {

// A text box with a main button and a second button beside it.
class TButtonEdit : public QWidget {
    Q_OBJECT
public:
    explicit TButtonEdit(QWidget* parent = nullptr);

    QLineEdit* Edit() const { return FEdit; }
    QToolButton* Button() const { return FButton; }
    QToolButton* AltButton() const { return FAltButton; }
    QString text() const { return FEdit->text(); }
    void setText(const QString& text) { FEdit->setText(text); }

private:
    QLineEdit* FEdit;
    QToolButton* FButton;
    QToolButton* FAltButton;
};

// A caption and its read-only value, as the summary groups show them.
struct TSummaryLabel {
    QLabel* Caption = nullptr;
    QLabel* Value = nullptr;
};

class TGeneralSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit TGeneralSettingsPage(QWidget* parent = nullptr);

    QCheckBox* chkActive;
    QCheckBox* chkProcessEmails;
    QCheckBox* chkProcessSMS;
    QCheckBox* chkProcessPushover;
    QSpinBox* edtCheckTime;
    TButtonEdit* edtTempFolder;
    QCheckBox* chkDetailedLog;
    QCheckBox* chkLimitLogs;
    QSpinBox* edtMaximumLogs;
    QCheckBox* chkLogSMSRequests;

private:
    QGroupBox* BuildProcessingGroup();
    QGroupBox* BuildFoldersGroup();
    QGroupBox* BuildActivityLogGroup();
};

class TEmailSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit TEmailSettingsPage(QWidget* parent = nullptr);

    TSummaryLabel lblMailServer;
    TSummaryLabel lblMailPort;
    TSummaryLabel lblAccountUsername;
    TSummaryLabel lblAccountPassword;
    TSummaryLabel lblSenderName;
    TSummaryLabel lblSenderEmail;
    TButtonEdit* edtEmailPhoneTemplate;
    TButtonEdit* edtEmailTextTemplate;
    QButtonGroup* rgpEmailSubject;  // ids 0, 1, 2 = EmailSubjectFormat
    QLineEdit* edtEmailSubject;
    QComboBox* comEmailSubjectField;
    QPushButton* btnSendTestMessage;  // "Send Test Message..."

private:
    QGroupBox* BuildServerGroup();
    QGroupBox* BuildTemplatesGroup();
    QGroupBox* BuildSubjectGroup();
};

class TSMSSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit TSMSSettingsPage(QWidget* parent = nullptr);

    TSummaryLabel lblSMSProvider;
    TButtonEdit* edtSMSPhoneMessageTemplate;
    TButtonEdit* edtSMSTextMessageTemplate;
    QPushButton* btnSendTestMessage;
};

class TPushoverSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit TPushoverSettingsPage(QWidget* parent = nullptr);

    TButtonEdit* edtPushoverPhoneTemplate;
    TButtonEdit* edtPushoverTextTemplate;
    QPushButton* btnSendTestMessage;
};

// The information panel of a channel page: a bold title, an information glyph
// and a short text whose <b> words are bold.
QWidget* CreateInformationPanel(QWidget* parent, const QString& title, const QString& text);

}  // namespace manager
