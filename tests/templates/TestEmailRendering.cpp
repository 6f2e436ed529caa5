// The two email renderers: phone-message vocabulary with its final pass for
// the message text, and the text-message vocabulary.
#include <gtest/gtest.h>

#include "tests/email/NamedCases.h"

#include "service/email/EmailTemplateRenderer.h"
#include "common/TemplateFiles.h"

namespace {

// The ampersands belong to the captions. The renderer is expected to put them out unchanged, so
// the expected lines hold them as well.
TMessageLabels BuiltInLabels()
{
    return TMessageLabels{.MessageTitle = "While You Were Out", .ToLabel = "To", .CallerLabel = "Caller", .FromLabel = "From",
                          .Phoned = "&Phoned", .ReturnedCall = "&Returned your call", .CameToSeeYou = "&Came to see you",
                          .NoActionReq = "&No action required", .PleasePhone = "P&lease phone", .Subject = "Subject",
                          .WillPhoneAgain = "&Will phone again", .WillDropBy = "Will &drop by again",
                          .WantsToSeeYou = "Wants to &see you", .WillBeInAt = "Will &be in at"};
}

// The sample message that the phone cases start from. Each call builds a new one, so a change made
// for one case cannot reach another.
TPhoneMessageData Phone()
{
    TPhoneMessageData d;
    d.Recipients = "Ann";
    d.MessageDate = "03/05/24";
    d.MessageTime = "14:07:09";
    d.Caller = "Bob";
    d.Company = "Acme";
    d.Phone = "555";
    d.Subject = "Figures";
    d.Urgent = true;
    // Both numbers count from 0: 1 ticks the second contact box, <returnedcall>, and 4 ticks the
    // fifth action box, <wantstoseeyou>.
    d.MessageDetails = 1;
    d.MessageAction = 4;
    d.WillBeIn = true;
    d.WillBeInAtText = "3pm";
    d.MessageText = "Call back";
    d.SenderName = "Carol";
    return d;
}

// RenderPhoneTags changes the lines in place; taking them by value lets a test pass a literal list
// and compare the returned one.
TStringList RenderPhone(TStringList lines, const TPhoneMessageData& d = Phone())
{
    RenderPhoneTags(d, BuiltInLabels(), lines);
    return lines;
}

// One template line and what it should become. The name turns into part of the test's name, so it
// must be unique and hold only characters that GoogleTest accepts.
struct PhoneCase {
    const char* name;
    std::string line;
    // Adjusts the sample before rendering; nullptr keeps it as it is.
    std::function<void(TPhoneMessageData&)> change;
    std::string expected;
};

class PhoneTemplate : public ::testing::TestWithParam<PhoneCase> {};

TEST_P(PhoneTemplate, RendersLine)
{
    TPhoneMessageData d = Phone();
    // Calling an empty std::function would throw std::bad_function_call.
    if (GetParam().change)
        GetParam().change(d);
    // Whole lists are compared, so a case also fails when one line becomes several or none.
    EXPECT_EQ(RenderPhone({GetParam().line}, d), TStringList{GetParam().expected});
}

// The cases fix the order of replacement: tags in the template are replaced, tags that arrive
// inside a value are not. With the caller "Ann <phone> Lee", "<caller> <phone>" gives "Ann <phone>
// Lee 555". Case matters in an uneven way: "<CALLER>" alone stays, but once the line holds
// "<caller>" every spelling is replaced. A number outside the boxes, such as 3 for the three
// contact boxes or -1 for the actions, ticks none.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhoneTemplate,
    ::testing::Values(
        PhoneCase{"EveryField", "<recipients>|<date>|<time>|<caller>|<company>|<phone>|<urgent>|<subject>|<sender>",
                  nullptr, "Ann|03/05/24|14:07:09|Bob|Acme|555|Yes|Figures|Carol"},
        PhoneCase{"NotUrgent", "<urgent>", [](auto& d) { d.Urgent = false; }, "No"},
        PhoneCase{"CapitalTagOnlyStays", "<CALLER> rang", nullptr, "<CALLER> rang"},
        PhoneCase{"LowerTagReplacesEveryCase", "<caller>/<CALLER>/<Caller>", nullptr, "Bob/Bob/Bob"},
        PhoneCase{"LaterTagInsideEarlierValueStays", "<caller> <phone>", [](auto& d) { d.Caller = "Ann <phone> Lee"; },
                  "Ann <phone> Lee 555"},
        PhoneCase{"EarlierTagInsideLaterValueStays", "<phone>", [](auto& d) { d.Phone = "<caller>"; }, "<caller>"},
        PhoneCase{"ContactBoxes", "<phoned><returnedcall><cametoseeyou>", nullptr, "[ ][X][ ]"},
        PhoneCase{"ContactOutOfRange", "<phoned><returnedcall><cametoseeyou>", [](auto& d) { d.MessageDetails = 3; },
                  "[ ][ ][ ]"},
        PhoneCase{"ActionBoxes", "<noaction><pleasephone><willphoneagain><willdropby><wantstoseeyou>", nullptr,
                  "[ ][ ][ ][ ][X]"},
        PhoneCase{"ActionNoneRequired", "<noaction><pleasephone><willphoneagain><willdropby><wantstoseeyou>",
                  [](auto& d) { d.MessageAction = 0; }, "[X][ ][ ][ ][ ]"},
        PhoneCase{"ActionOutOfRange", "<noaction><pleasephone><willphoneagain><willdropby><wantstoseeyou>",
                  [](auto& d) { d.MessageAction = -1; }, "[ ][ ][ ][ ][ ]"},
        PhoneCase{"WillBeInBoxAndText", "<willbeinat> <willbeinatlabel>: <willbeinattext>", nullptr,
                  "[X] Will &be in at: 3pm"},
        PhoneCase{"WillBeInUnset", "<willbeinat>", [](auto& d) { d.WillBeIn = false; }, "[ ]"},
        PhoneCase{"Labels", "<messagetitle>|<tolabel>|<callerlabel>|<fromlabel>|<phonedlabel>|<returnedcalllabel>",
                  nullptr, "While You Were Out|To|Caller|From|&Phoned|&Returned your call"},
        PhoneCase{"MoreLabels",
                  "<cametoseeyoulabel>|<noactionlabel>|<pleasephonelabel>|<willphoneagainlabel>|<willdropbylabel>|"
                  "<wantstoseeyoulabel>",
                  nullptr,
                  "&Came to see you|&No action required|P&lease phone|&Will phone again|Will &drop by again|"
                  "Wants to &see you"},
        PhoneCase{"MessageAndTitleAreDistinct", "<messagetitle>: <message>", nullptr, "While You Were Out: Call back"},
        PhoneCase{"MessageOnlyInCapitalsIsRemoved", "[<MESSAGE>]", nullptr, "[]"},
        PhoneCase{"MessageTextIsNotSearchedForTags", "<message>", [](auto& d) { d.MessageText = "see <sender>"; },
                  "see <sender>"},
        PhoneCase{"TagInACallerNameStays", "<caller>", [](auto& d) { d.Caller = "<message> <sender>"; },
                  "<message> <sender>"},
        PhoneCase{"TagInACaptionStays", "<phonedlabel> <caller>", [](auto& d) { d.Caller = "<CALLER>"; },
                  "&Phoned <CALLER>"},
        PhoneCase{"UnknownContactTicksNoBox", "<phoned><returnedcall><cametoseeyou>",
                  [](auto& d) { d.MessageDetails = kUnknownKind; }, "[ ][ ][ ]"},
        PhoneCase{"UnknownActionTicksNoBox", "<noaction><pleasephone><willphoneagain><willdropby><wantstoseeyou>",
                  [](auto& d) { d.MessageAction = kUnknownKind; }, "[ ][ ][ ][ ][ ]"},
        PhoneCase{"OtherRenderersTagsStay", "<from> <calldetails> <callaction>", nullptr,
                  "<from> <calldetails> <callaction>"},
        PhoneCase{"NoEscaping", "<caller>", [](auto& d) { d.Caller = "A & B <c@d>"; }, "A & B <c@d>"},
        PhoneCase{"EmptyValueRemovesTag", "x<company>y", [](auto& d) { d.Company = ""; }, "xy"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhoneTemplate, MessageTextGoesToEveryMessageTagOfAnyLine)
{
    // "<Message>" gets the text here, where another line holds the lower-case tag. In the case
    // MessageOnlyInCapitalsIsRemoved no line does, and "[<MESSAGE>]" becomes "[]".
    EXPECT_EQ(RenderPhone({"<message>", "again <Message>", "plain"}),
              (TStringList{"Call back", "again Call back", "plain"}));
}

TEST(PhoneTemplate, MultiLineMessageGivesMoreLinesThanTheTemplate)
{
    TPhoneMessageData d = Phone();
    d.MessageText = "one\r\ntwo\r\nthree";
    // The joined body is compared, so it does not matter whether the text stays one list entry or
    // is split. Three template lines come out as five, each ended by CR LF, the last one too.
    std::string body = JoinTemplateLines(RenderPhone({"Message:", "<message>", "end"}, d));
    EXPECT_EQ(body, "Message:\r\none\r\ntwo\r\nthree\r\nend\r\n");
}

TEST(PhoneTemplate, EmptyTemplateGivesEmptyBody)
{
    // No lines give no text at all, not even a line end, whereas an empty line in the list is kept
    // as a line.
    EXPECT_EQ(JoinTemplateLines(RenderPhone({})), "");
    EXPECT_EQ(RenderPhone({"", "no tags"}), (TStringList{"", "no tags"}));
}

TEST(PhoneTemplate, DefaultTemplateLineElevenShowsThePhonedBox)
{
    TPhoneMessageData d = Phone();
    // The sample's value 1 would tick the returned-call box and leave this one empty.
    d.MessageDetails = 0;
    TStringList lines = RenderPhone(DefaultTemplateLines(TTemplateKind::EmailPhone), d);
    // ASSERT ends the test on a wrong size, before the indexes below could run past the end. They
    // count from 0, so line eleven is lines[10].
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_EQ(lines[10], "[X]  &Phoned");
    EXPECT_EQ(lines[19], "[X]  Will &be in at: 3pm");
    EXPECT_EQ(lines[23], "Call back");
    EXPECT_EQ(lines[25], "Taken By:  Carol");
}

// These cases need no change function, because they all share the data set in the test body.
struct TextCase {
    const char* name;
    std::string line;
    std::string expected;
};

class TextTemplate : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTemplate, RendersLine)
{
    // Urgent is not set, and the case EveryField expects its default to come out as "No".
    TTextMessageData d;
    d.Recipients = "Ann";
    d.MessageDate = "03/05/24";
    d.MessageTime = "14:07:09";
    d.Subject = "Figures";
    // The tag in the text shows that the message is not searched: "<message> / <sender>" must give
    // "Ask <sender> / Carol", with only the template's own tag replaced.
    d.MessageText = "Ask <sender>";
    d.SenderName = "Carol";
    TStringList lines{GetParam().line};
    RenderTextTags(d, lines);
    EXPECT_EQ(lines, TStringList{GetParam().expected});
}

// The phone-only tags in the last case must come through untouched, neither replaced nor removed.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextTemplate,
    ::testing::Values(TextCase{"EveryField", "<recipients>|<date>|<time>|<urgent>|<subject>|<sender>",
                               "Ann|03/05/24|14:07:09|No|Figures|Carol"},
                      TextCase{"MessageTextKeepsItsTags", "<message> / <sender>", "Ask <sender> / Carol"},
                      TextCase{"PhoneTagsAreUnknown", "<company> <caller> <phoned>", "<company> <caller> <phoned>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The phone cases spell out these same texts in their expected lines, so a change here affects
// them too. Both are three characters long, so ticking a box does not shift the rest of a line.
TEST(CheckBox, Texts)
{
    EXPECT_EQ(CheckBoxText(true), "[X]");
    EXPECT_EQ(CheckBoxText(false), "[ ]");
}

}  // namespace
