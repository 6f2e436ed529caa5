/*
 * Turns message records into lists of tag and value pairs for short templates, and cuts text into
 * lines or to a length in characters. The two tag builders copy fields as they stand; only the
 * call details and the call action are codes, turned into the caller's captions first. The
 * functions share no state and can be called in any order.
 */
#include "ShortMessageTemplates.h"

std::string CallDetailsCaption(int32_t MessageDetails, const TCallCaptions& captions)
{
    switch (MessageDetails) {
    case 0: return captions.Phoned;
    case 1: return captions.ReturnedCall;
    case 2: return captions.CameToSeeYou;
    // An unknown code gives an empty caption, so its tag stays in the list with an empty value.
    default: return {};
    }
}

std::string CallActionCaption(int32_t MessageAction, const TCallCaptions& captions)
{
    switch (MessageAction) {
    case 0: return captions.NoActionReq;
    case 1: return captions.PleasePhone;
    case 2: return captions.WillPhoneAgain;
    case 3: return captions.WillDropBy;
    case 4: return captions.WantsToSeeYou;
    default: return {};
    }
}

std::vector<TTagValue> ShortPhoneMessageTags(const TPhoneMessageData& Data, const TCallCaptions& captions)
{
    return {
        {"<caller>", Data.Caller},
        {"<calldetails>", CallDetailsCaption(Data.MessageDetails, captions)},
        {"<callaction>", CallActionCaption(Data.MessageAction, captions)},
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

// Accepts "\n", "\r" and "\r\n" as one break each and keeps blank lines: "a\r\n\nb" gives "a", ""
// and "b". A break at the very end adds no empty line, and empty text gives no lines.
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
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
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
            // The cut waits for the start of the next character, so the last one kept has all its
            // bytes: "éa" (C3 A9 61) with maxChars 1 stops at index 2 and returns "é".
            if (chars == maxChars)
                return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}
