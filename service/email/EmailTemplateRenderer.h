#pragma once
// Renders the two email templates: the phone-message vocabulary (with the
// label captions and the final pass for the message text) and the
// text-message vocabulary.
#include <string>

#include "MessageRecords.h"
#include "TemplateSubstitution.h"

// Captions of the phone-message form that the phone template can show.
struct TEmailPhoneLabels {
    std::string MessageTitle;
    std::string To;
    std::string Caller;
    std::string From;
    std::string Phoned;
    std::string ReturnedCall;
    std::string CameToSeeYou;
    std::string NoActionReq;
    std::string PleasePhone;
    std::string WillPhoneAgain;
    std::string WillDropBy;
    std::string WantsToSeeYou;
    std::string WillBeInAt;
};

// "[X]" or "[ ]".
std::string CheckBoxText(bool checked);

// Substitutes every phone tag except <message> in every line. Returns the text
// for the final pass: the message text when some line held "<message>" as
// written (after the earlier tags of that line were replaced), else empty.
std::string RenderPhoneTags(const TPhoneMessageData& data, const TEmailPhoneLabels& labels,
                            TTemplateLines& lines);

// The final pass: every "<message>", in any letter case, becomes text. The
// inserted text is not searched for tags.
void InsertMessageText(TTemplateLines& lines, const std::string& text);

// Substitutes the text-message tags; the message text is inserted in place,
// so the later <sender> tag is replaced inside it too.
void RenderTextTags(const TTextMessageData& data, TTemplateLines& lines);
