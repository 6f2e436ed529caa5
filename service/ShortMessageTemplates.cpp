/*
 * Turns a phone or text message record into the tag and value pairs that fill a short-message
 * template, and supplies the line splitting and length cut for such texts. The two caption
 * functions map the numeric codes of a phone message to the installation's labels, and
 * ShortPhoneMessageTags calls both while building its list. The functions keep no state and depend
 * on no call order.
 */
#include "service/ShortMessageTemplates.h"

std::string CallDetailsCaption(int32_t MessageDetails, const TMessageLabels& labels)
{
    switch (MessageDetails) {
    case 0: return labels.Phoned;
    case 1: return labels.ReturnedCall;
    case 2: return labels.CameToSeeYou;
    default: return {};
    }
}

std::string CallActionCaption(int32_t MessageAction, const TMessageLabels& labels)
{
    switch (MessageAction) {
    case 0: return labels.NoActionReq;
    case 1: return labels.PleasePhone;
    case 2: return labels.WillPhoneAgain;
    case 3: return labels.WillDropBy;
    case 4: return labels.WantsToSeeYou;
    default: return {};
    }
}

std::vector<TTagValue> ShortPhoneMessageTags(const TPhoneMessageData& Data, const TMessageLabels& labels)
{
    return {
        {"<caller>", Data.Caller},
        {"<calldetails>", CallDetailsCaption(Data.MessageDetails, labels)},
        {"<callaction>", CallActionCaption(Data.MessageAction, labels)},
        {"<date>", Data.MessageDate},
        {"<company>", Data.Company},
        {"<message>", Data.MessageText},
        {"<phone>", Data.Phone},
        {"<sender>", Data.SenderName},
        {"<subject>", Data.Subject},
        {"<time>", Data.MessageTime},
    };
}

std::vector<TTagValue> ShortTextMessageTags(const TTextMessageData& Data)
{
    return {
        {"<date>", Data.MessageDate},
        {"<message>", Data.MessageText},
        {"<sender>", Data.SenderName},
        {"<subject>", Data.Subject},
        {"<time>", Data.MessageTime},
    };
}

std::vector<std::string> SplitTextLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        // An empty line in the middle is kept: "a\r\n\r\nb" gives "a", "" and "b".
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        // CR LF counts as one break; without this step the LF would be found next and add an empty
        // line.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

std::string Utf8Prefix(const std::string& text, std::size_t maxChars)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every byte that is not a continuation byte starts a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The cut waits for the start of the next character, so the last one kept has its
            // continuation bytes: "né!" with maxChars 2 stops at byte 3, the "!", and returns the
            // three bytes of "né".
            if (chars == maxChars)
                return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}
