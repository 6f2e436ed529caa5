// The SMS and Pushover placeholder vocabularies and the line helpers.
#include <gtest/gtest.h>

#include "service/ShortMessageTemplates.h"

namespace {

// The captions keep their ampersands, and the expected lines below hold them too, so these tests
// pin that a caption goes into a message exactly as given.
const TMessageLabels kCaptions{.Phoned = "&Phoned",
                               .ReturnedCall = "&Returned your call",
                               .CameToSeeYou = "&Came to see you",
                               .NoActionReq = "&No action required",
                               .PleasePhone = "P&lease phone",
                               .WillPhoneAgain = "&Will phone again",
                               .WillDropBy = "Will &drop by again",
                               .WantsToSeeYou = "Wants to &see you"};

// Leaves MessageDetails and MessageAction at their defaults. The first case expects "Phoned" and
// "No action required" from them, so a change of those defaults shows up there.
TPhoneMessageData Phone()
{
    TPhoneMessageData d;
    d.Caller = "Ann";
    d.Company = "Acme";
    d.Phone = "555";
    d.Subject = "Bills";
    d.MessageText = "Text";
    d.SenderName = "Tom";
    d.MessageDate = "03/05/24";
    d.MessageTime = "14:07:09";
    return d;
}

// One template line and its expected result. Change may be nullptr, which makes an empty
// std::function, so the loop tests it before the call.
struct TFillCase {
    const char* Name;
    std::function<void(TPhoneMessageData&)> Change;
    std::string Line;
    std::string Expected;
};

TEST(ShortMessageTags, PhoneVocabulary)
{
    // Inserted text is not searched again: a message "at <time>" keeps its tag while the
    // template's own <time> becomes 14:07:09. Capitals count just when the line also has the
    // lower-case tag, so "<CALLER> called" stays as it is but "<caller>/<CALLER>" gives "Ann/Ann".
    const TFillCase cases[] = {
        {"every tag", nullptr, "<caller>|<calldetails>|<callaction>|<date>|<company>|<message>|<phone>|<sender>|<subject>|<time>",
         "Ann|&Phoned|&No action required|03/05/24|Acme|Text|555|Tom|Bills|14:07:09"},
        {"details 1, action 4", [](auto& d) { d.MessageDetails = 1; d.MessageAction = 4; }, "<calldetails>/<callaction>",
         "&Returned your call/Wants to &see you"},
        {"details 2, action 3", [](auto& d) { d.MessageDetails = 2; d.MessageAction = 3; }, "<calldetails>/<callaction>",
         "&Came to see you/Will &drop by again"},
        {"out of range", [](auto& d) { d.MessageDetails = 3; d.MessageAction = 7; }, "[<calldetails>][<callaction>]", "[][]"},
        {"unknown kinds (NULL)", [](auto& d) { d.MessageDetails = d.MessageAction = kUnknownKind; },
         "[<calldetails>][<callaction>]", "[][]"},
        {"message holding a later tag", [](auto& d) { d.MessageText = "at <time>"; }, "<message> <time>",
         "at <time> 14:07:09"},
        {"caller holding tags", [](auto& d) { d.Caller = "Ann <phone> <CALLER> Lee"; }, "<caller> on <phone>",
         "Ann <phone> <CALLER> Lee on 555"},
        {"capitals only", nullptr, "<CALLER> called", "<CALLER> called"},
        {"both cases", nullptr, "<caller>/<CALLER>", "Ann/Ann"},
        {"email-only tag", nullptr, "<urgent> <recipients>", "<urgent> <recipients>"},
    };
    for (const auto& c : cases) {
        // A fresh record for each case keeps one case's changes out of the next.
        TPhoneMessageData d = Phone();
        if (c.Change)
            c.Change(d);
        TStringList lines{c.Line};
        ApplyTags(lines, ShortPhoneMessageTags(d, kCaptions));
        EXPECT_EQ(lines[0], c.Expected) << c.Name;
    }
}

TEST(ShortMessageTags, TextVocabularyLeavesPhoneTagsAlone)
{
    TTextMessageData d;
    d.Subject = "S";
    // Holds <sender>, a tag of this vocabulary, so the last line checks that the template's
    // <sender> becomes Tom while the one in the message stays.
    d.MessageText = "hi <caller>, <sender> here";
    d.SenderName = "Tom";
    d.MessageDate = "D";
    d.MessageTime = "T";
    TStringList lines{"<date> <time> <subject>: <message>", "<phone>", "<message> / <sender>"};
    ApplyTags(lines, ShortTextMessageTags(d));
    EXPECT_EQ(lines, (TStringList{"D T S: hi <caller>, <sender> here", "<phone>", "hi <caller>, <sender> here / Tom"}));
}

TEST(SplitTextLines, BreaksAtEveryKindOfLineEnd)
{
    using V = std::vector<std::string>;
    // Empty text gives no lines at all, not one empty line.
    EXPECT_EQ(SplitTextLines(""), V{});
    EXPECT_EQ(SplitTextLines("+1555"), V{"+1555"});
    // A line end closes its line and starts no new one, so no empty entry follows "a".
    EXPECT_EQ(SplitTextLines("a\r\n"), V{"a"});
    EXPECT_EQ(SplitTextLines("a\r\nb\nc\rd"), (V{"a", "b", "c", "d"}));
    // "\r\n" is one break, so two in a row leave one empty line between the texts.
    EXPECT_EQ(SplitTextLines("a\r\n\r\nb"), (V{"a", "", "b"}));
}

TEST(Utf8Prefix, CountsCharactersAndKeepsSequencesWhole)
{
    EXPECT_EQ(Utf8Prefix("abc", 5), "abc");
    EXPECT_EQ(Utf8Prefix("abc", 2), "ab");
    // Each character here takes two bytes, so a limit of 2 keeps four of the six bytes.
    EXPECT_EQ(Utf8Prefix("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \x80 escape.
    EXPECT_EQ(Utf8Prefix("a\xF0\x9F\x98\x80" "b", 2), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8Prefix("a\xF0\x9F\x98\x80" "b", 1), "a");
    EXPECT_EQ(Utf8Prefix("abc", 0), "");
}

}  // namespace
