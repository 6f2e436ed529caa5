/*
 * Sets up the shared template editor for email. EmailStyle fills one TTemplateEditorStyle with the
 * title, size, typing rules and placeholder lists, and the constructor passes it to
 * TfrmTemplateEditor together with the caller's file name and message type; nothing else is added
 * here.
 */
#include "manager/EmailTemplateEditor.h"

namespace manager {

namespace {

TTemplateEditorStyle EmailStyle()
{
    TTemplateEditorStyle style;
    style.Title = QStringLiteral("Email Template Editor");
    style.ClientSize = QSize(885, 574);
    style.CentreOnScreen = true;
    // Zero means no limit, not an empty text.
    style.MaxLength = 0;
    style.TabInsertsTab = true;
    style.PhoneTags = {
        "<callaction>",        "<calldetails>",   "<caller>",           "<cametoseeyou>",
        "<cametoseeyoulabel>", "<date>",          "<from>",             "<message>",
        "<messagetitle>",      "<noaction>",      "<noactionlabel>",    "<phone>",
        "<phoned>",            "<phonedlabel>",   "<pleasephone>",      "<pleasephonelabel>",
        "<recipients>",        "<returnedcall>",  "<returnedcalllabel>", "<sender>",
        "<subject>",           "<time>",          "<urgent>",           "<wantstoseeyou>",
        "<wantstoseeyoulabel>", "<willbeinat>",   "<willbeinatlabel>",  "<willbeinattext>",
        "<willdropby>",        "<willdropbylabel>", "<willphoneagain>", "<willphoneagainlabel>"};
    // Each of these seven tags is also in PhoneTags, so a tag added here for both kinds must be
    // added there too. Both lists are in alphabetical order.
    style.TextTags = {"<date>", "<message>", "<recipients>", "<sender>", "<subject>", "<time>", "<urgent>"};
    return style;
}

}  // namespace

TfrmEmailTemplateEditor::TfrmEmailTemplateEditor(QWidget* AOwner, const QString& ATemplateFilename,
                                                 int AMessageType)
    : TfrmTemplateEditor(AOwner, ATemplateFilename, AMessageType, EmailStyle())
{
}

}  // namespace manager
