/*
 * Fills the phone and text message templates by building a table that pairs each tag with its
 * value and passing it to ApplyTagsToLines, which changes the caller's lines in place. The tables
 * refer to the message records and labels rather than owning the text, so those have to stay alive
 * until the substitution is done. The phone renderer also decides beforehand whether the message
 * text is used at all, and returns what it used.
 */
#include "service/email/EmailTemplateRenderer.h"

#include <array>

namespace {

const std::string kMessageTag = "<message>";

std::string_view Box(bool checked) { return checked ? "[X]" : "[ ]"; }
std::string_view YesNo(bool value) { return value ? "Yes" : "No"; }

// The phone vocabulary, in its order; "<message>" takes the noted text. The
// values point into the record, the labels and the noted text, which outlive
// the rendering.
std::array<TTagRef, 33> PhoneTags(const TPhoneMessageData& d, const TMessageLabels& l, const std::string& noted)
{
    // The array size is fixed at 33 and must change along with the rows. Each box compares the
    // stored number with its own, so MessageAction 1 ticks "<pleasephone>" and leaves the other
    // four action boxes empty; a number outside the listed ones ticks none.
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
        {"<tolabel>", l.ToLabel},
        {"<callerlabel>", l.CallerLabel},
        {"<fromlabel>", l.FromLabel},
        {"<phonedlabel>", l.Phoned},
        {"<returnedcalllabel>", l.ReturnedCall},
        {"<cametoseeyoulabel>", l.CameToSeeYou},
        {"<noactionlabel>", l.NoActionReq},
        {"<pleasephonelabel>", l.PleasePhone},
        {"<willphoneagainlabel>", l.WillPhoneAgain},
        {"<willdropbylabel>", l.WillDropBy},
        {"<wantstoseeyoulabel>", l.WantsToSeeYou},
        {"<willbeinatlabel>", l.WillBeInAt},
        {kMessageTag, noted, true},
        {"<sender>", d.SenderName},
    }};
}

}  // namespace

std::string CheckBoxText(bool checked) { return std::string(Box(checked)); }

std::string RenderPhoneTags(const TPhoneMessageData& data, const TMessageLabels& labels, TStringList& lines)
{
    bool noted = false;
    // This search is case-sensitive, so a template that holds only "<MESSAGE>" leaves noted false
    // and the message text is left out.
    for (const auto& line : lines)
        noted = noted || line.find(kMessageTag) != std::string::npos;
    // Held in a local because the tag table refers to it; it has to outlive the ApplyTagsToLines
    // call.
    const std::string text = noted ? data.MessageText : std::string();
    const auto tags = PhoneTags(data, labels, text);
    ApplyTagsToLines(lines, tags.data(), tags.size());
    return text;
}

void RenderTextTags(const TTextMessageData& data, TStringList& lines)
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
    ApplyTagsToLines(lines, tags, std::size(tags));
}
