#include "EmailTemplateRenderer.h"

#include <vector>

namespace {

const std::string kMessageTag = "<message>";

// Placeholders 1 to 31 of the phone vocabulary, in their order.
std::vector<TTagValue> PhoneTags(const TPhoneMessageData& d, const TEmailPhoneLabels& l)
{
    return {
        {"<recipients>", d.Recipients},
        {"<date>", d.MessageDate},
        {"<time>", d.MessageTime},
        {"<caller>", d.Caller},
        {"<company>", d.Company},
        {"<phone>", d.Phone},
        {"<urgent>", BoolToYesNo(d.Urgent)},
        {"<subject>", d.Subject},
        {"<phoned>", CheckBoxText(d.MessageDetails == 0)},
        {"<returnedcall>", CheckBoxText(d.MessageDetails == 1)},
        {"<cametoseeyou>", CheckBoxText(d.MessageDetails == 2)},
        {"<noaction>", CheckBoxText(d.MessageAction == 0)},
        {"<pleasephone>", CheckBoxText(d.MessageAction == 1)},
        {"<willphoneagain>", CheckBoxText(d.MessageAction == 2)},
        {"<willdropby>", CheckBoxText(d.MessageAction == 3)},
        {"<wantstoseeyou>", CheckBoxText(d.MessageAction == 4)},
        {"<willbeinat>", CheckBoxText(d.WillBeIn)},
        {"<willbeinattext>", d.WillBeInAtText},
        {"<messagetitle>", l.MessageTitle},
        {"<tolabel>", l.To},
        {"<callerlabel>", l.Caller},
        {"<fromlabel>", l.From},
        {"<phonedlabel>", l.Phoned},
        {"<returnedcalllabel>", l.ReturnedCall},
        {"<cametoseeyoulabel>", l.CameToSeeYou},
        {"<noactionlabel>", l.NoActionReq},
        {"<pleasephonelabel>", l.PleasePhone},
        {"<willphoneagainlabel>", l.WillPhoneAgain},
        {"<willdropbylabel>", l.WillDropBy},
        {"<wantstoseeyoulabel>", l.WantsToSeeYou},
        {"<willbeinatlabel>", l.WillBeInAt},
    };
}

}  // namespace

std::string CheckBoxText(bool checked) { return checked ? "[X]" : "[ ]"; }

std::string RenderPhoneTags(const TPhoneMessageData& data, const TEmailPhoneLabels& labels,
                            TTemplateLines& lines)
{
    const std::vector<TTagValue> tags = PhoneTags(data, labels);
    const std::vector<TTagValue> sender = {{"<sender>", data.SenderName}};
    std::string noted;
    for (auto& line : lines) {
        ApplyTagsToLine(line, tags);
        if (line.find(kMessageTag) != std::string::npos)
            noted = data.MessageText;
        ApplyTagsToLine(line, sender);
    }
    return noted;
}

void InsertMessageText(TTemplateLines& lines, const std::string& text)
{
    for (auto& line : lines)
        ReplaceAllIgnoreCase(line, kMessageTag, text);
}

void RenderTextTags(const TTextMessageData& data, TTemplateLines& lines)
{
    ApplyTags(lines, {
                         {"<recipients>", data.Recipients},
                         {"<date>", data.MessageDate},
                         {"<time>", data.MessageTime},
                         {"<urgent>", BoolToYesNo(data.Urgent)},
                         {"<subject>", data.Subject},
                         {kMessageTag, data.MessageText},
                         {"<sender>", data.SenderName},
                     });
}
