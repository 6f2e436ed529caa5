/*
 * Presets the shared template editor for SMS: SMSStyle() fills one style value, and the
 * constructor passes it to the base class along with its own arguments.
 */
#include "manager/SMSTemplateEditor.h"

#include "manager/ShortTemplateTags.h"

namespace manager {

namespace {

TTemplateEditorStyle SMSStyle()
{
    TTemplateEditorStyle style;
    style.Title = QStringLiteral("SMS Template Editor");
    style.ClientSize = QSize(807, 310);
    style.CentreOnScreen = false;
    style.MaxLength = 160;
    style.TabInsertsTab = false;
    // Older SMS templates end in ".tem", the default ones in ".template".
    style.FileFilter = QStringLiteral("Message Template (*.tem *.template);;All Files (*)");
    // Both tag lists are filled whatever AMessageType is, so the style needs no argument.
    style.PhoneTags = ShortPhoneMessageTags();
    style.TextTags = ShortTextMessageTags();
    return style;
}

}  // namespace

TfrmSMSTemplateEditor::TfrmSMSTemplateEditor(QWidget* AOwner, const QString& ATemplateFilename,
                                               int AMessageType)
    : TfrmTemplateEditor(AOwner, ATemplateFilename, AMessageType, SMSStyle())
{
}

}  // namespace manager
