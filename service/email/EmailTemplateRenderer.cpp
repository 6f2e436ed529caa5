#include "EmailTemplateRenderer.h"

#include <array>

namespace {

const std::string kMessageTag = "<message>";

std::string_view Box(bool checked) { return checked ? "[X]" : "[ ]"; }
std::string_view YesNo(bool value) { return value ? "Yes" : "No"; }

// Placeholders 1 to 31 of the phone vocabulary, in their order. The values
// point into the record and the labels, which outlive the rendering.
std::array<TTagRef, 31> PhoneTags(const TPhoneMessageData& d, const TEmailPhoneLabels& l)
{
    return {{
        {"<recipients>", d.Recipients},
        {"<date>", d.MessageDate},
        {"<time>", d.MessageTime},
        {"<caller>", d.Caller},
        {"<company>", d.Company},
        {"<phone>", d.Phone},
        {"<urgent>", YesNo(d.Urgent)},
        {"<subject>", d.Subject},
        {"<phoned>", Box(d.MessageDetails == 0)},
        {"<returnedcall>", Box(d.MessageDetails == 1)},
        {"<cametoseeyou>", Box(d.MessageDetails == 2)},
        {"<noaction>", Box(d.MessageAction == 0)},
        {"<pleasephone>", Box(d.MessageAction == 1)},
        {"<willphoneagain>", Box(d.MessageAction == 2)},
        {"<willdropby>", Box(d.MessageAction == 3)},
        {"<wantstoseeyou>", Box(d.MessageAction == 4)},
        {"<willbeinat>", Box(d.WillBeIn)},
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
    }};
}

}  // namespace

std::string CheckBoxText(bool checked) { return std::string(Box(checked)); }

std::string RenderPhoneTags(const TPhoneMessageData& data, const TEmailPhoneLabels& labels,
                            TTemplateLines& lines)
{
    const auto tags = PhoneTags(data, labels);
    const TTagRef sender{"<sender>", data.SenderName};
    bool noted = false;
    for (auto& line : lines) {
        ApplyTagsToLine(line, tags.data(), tags.size());
        if (line.find(kMessageTag) != std::string::npos)
            noted = true;
        ApplyTagsToLine(line, &sender, 1);
    }
    return noted ? data.MessageText : std::string();
}

void InsertMessageText(TTemplateLines& lines, const std::string& text)
{
    for (auto& line : lines)
        ReplaceAllIgnoreCase(line, kMessageTag, text);
}

void RenderTextTags(const TTextMessageData& data, TTemplateLines& lines)
{
    const TTagRef tags[] = {
        {"<recipients>", data.Recipients},
        {"<date>", data.MessageDate},
        {"<time>", data.MessageTime},
        {"<urgent>", YesNo(data.Urgent)},
        {"<subject>", data.Subject},
        {kMessageTag, data.MessageText},
        {"<sender>", data.SenderName},
    };
    for (auto& line : lines)
        ApplyTagsToLine(line, tags, std::size(tags));
}
