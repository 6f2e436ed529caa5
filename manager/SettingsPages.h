#pragma once
// The settings pages' behaviour: which control edits which field of
// TOrvaletSettings, filling the pages from the database (DisplaySettings) and
// saving them (StoreSettings), reporting edits for the change tracking, the
// template-path and temporary-folder buttons, and the three commands that
// recreate the default templates.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "common/SettingsRecords.h"

class QCheckBox;
class QWidget;

enum class TTemplateKind;

namespace manager {

class TButtonEdit;
class TdmMain;
class TEmailSettingsPage;
class TfrmTemplateEditor;
class TGeneralSettingsPage;
class TPushoverSettingsPage;
class TSMSSettingsPage;
struct TCommunicationSettings;

class TSettingsPages : public QObject {
    Q_OBJECT
public:
    enum class TEditorKind { Email, SMS, Pushover };

    // The pages are created as children of window (the main window puts them
    // into its page control); window is also the parent of dialogs and editors.
    TSettingsPages(TdmMain& dm, QWidget* window);

    TGeneralSettingsPage* GeneralPage() const { return FGeneral; }
    TEmailSettingsPage* EmailPage() const { return FEmail; }
    TSMSSettingsPage* SMSPage() const { return FSMS; }
    TPushoverSettingsPage* PushoverPage() const { return FPushover; }

    // The "Auto Refresh" boxes of the log page and the queue page.
    void SetAutoRefreshBoxes(QCheckBox* logBox, QCheckBox* queueBox);

    bool Loading() const { return FLoading; }
    // The loaded DoServiceCheck, written back unchanged.
    bool DoServiceCheck() const { return FDoServiceCheck; }
    // The controls read into a settings record, as StoreSettings saves it.
    TOrvaletSettings SettingsFromControls() const;

    // Shows a template editor; modally unless a test puts its own in.
    std::function<void(TfrmTemplateEditor&)> ShowEditor;

signals:
    // An edit by the user (never while the pages are being filled).
    void Changed();

public slots:
    // Fill every control from the database; when it holds no settings row yet,
    // the defaults as shown are stored at once. Throws on a database error.
    void DisplaySettings();
    // Save the controls through the data module. Throws on a database error.
    void StoreSettings();
    void RecreateEmailTemplates();
    void RecreateSMSTemplates();
    void RecreatePushoverTemplates();

private:
    struct TTemplateField {
        TButtonEdit* Field;
        QString BrowseTitle;
        QString Filter;
        TEditorKind Editor;
        int MessageType;
    };

    void ConnectChangeTracking();
    void ConnectTemplateFields();
    void ConnectTempFolderButtons();
    void MarkChanged();
    void ShowSummary(const TCommunicationSettings& comm);
    void ShowSettings(const TOrvaletSettings& s);
    void BrowseTemplate(const TTemplateField& field);
    void EditTemplate(const TTemplateField& field);
    void BrowseTempFolder();
    void UseTempFolder();
    void RecreateTemplates(TTemplateKind phone, TTemplateKind text, TButtonEdit* phoneField,
                           TButtonEdit* textField, const QString& question);

    TdmMain& FDataModule;
    QWidget* FWindow;
    TGeneralSettingsPage* FGeneral;
    TEmailSettingsPage* FEmail;
    TSMSSettingsPage* FSMS;
    TPushoverSettingsPage* FPushover;
    QCheckBox* FAutoRefreshLog = nullptr;
    QCheckBox* FAutoRefreshQueue = nullptr;
    std::vector<TTemplateField> FTemplateFields;
    bool FLoading = false;
    bool FDoServiceCheck = true;
};

// A new template editor of the given kind (the caller shows it).
std::unique_ptr<TfrmTemplateEditor> CreateTemplateEditor(TSettingsPages::TEditorKind kind, QWidget* owner,
                                                         const QString& templateFilename, int messageType);

}  // namespace manager
