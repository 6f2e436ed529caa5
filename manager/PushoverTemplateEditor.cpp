/*
 * Sets up the shared template editor for Pushover by handing its base class a fixed style: title,
 * size, length limit, Tab behaviour and the short tag lists.
 */
#include "manager/PushoverTemplateEditor.h"

#include "manager/ShortTemplateTags.h"

namespace manager {

namespace {

TTemplateEditorStyle PushoverStyle()
{
    TTemplateEditorStyle style;
    style.Title = QStringLiteral("Pushover Template Editor");
    style.ClientSize = QSize(807, 310);
    style.CentreOnScreen = false;
    style.MaxLength = 500;
    style.TabInsertsTab = false;
    style.PhoneTags = ShortPhoneMessageTags();
    style.TextTags = ShortTextMessageTags();
    return style;
}

}  // namespace

// The style is complete before the base constructor runs; nothing is adjusted afterwards.
TfrmPushoverTemplateEditor::TfrmPushoverTemplateEditor(QWidget* AOwner, const QString& ATemplateFilename,
                                               int AMessageType)
    : TfrmTemplateEditor(AOwner, ATemplateFilename, AMessageType, PushoverStyle())
{
}

}  // namespace manager
