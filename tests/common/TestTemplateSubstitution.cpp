/*
 * Checks how tags in a message template are replaced by their values. A table of cases runs
 * ApplyTagsToLine, which changes the line in place, and pins down the rules on letter case, order
 * and tag form. The size limit is tried on one line and, through ApplyTagsToLines, on a list,
 * where the exception leaves the earlier lines filled in. JoinTemplateLines is checked for its
 * line ends.
 */
#include <gtest/gtest.h>

#include "common/TemplateSubstitution.h"

namespace {

struct Case {
    const char* name;
    std::string line;
    // The order matters: where two tags differ only in letter case, the one listed first can take
    // both.
    std::vector<TTagValue> tags;
    std::string expected;
};

class SubstitutionRule : public ::testing::TestWithParam<Case> {};

TEST_P(SubstitutionRule, RendersLine)
{
    std::string line = GetParam().line;
    ApplyTagsToLine(line, GetParam().tags);
    EXPECT_EQ(line, GetParam().expected);
}

// Text put in for a tag is not searched again, so a tag inside a value stays. Other casings of a
// tag are replaced only if the line also holds the tag as written: %TIME% stays in OtherTagForm
// because %time% is not on that line. For the same reason FirstListedTagWinsOverCaseTwin gives "1
// 1", while CaseTwinCountsAlone, without the small letter on its line, gives "2".
INSTANTIATE_TEST_SUITE_P(
    Cases, SubstitutionRule,
    ::testing::Values(
        Case{"PlainLineUnchanged", "no tags here", {{"<caller>", "Ann"}}, "no tags here"},
        Case{"OnlyCapitalTagStays", "<CALLER> rang", {{"<caller>", "Ann"}}, "<CALLER> rang"},
        Case{"LowerTagReplacesEveryCase", "<caller> and <CALLER> and <Caller>", {{"<caller>", "Ann"}},
             "Ann and Ann and Ann"},
        Case{"LaterTagNotReplacedInsideEarlierValue", "<caller> <phone>",
             {{"<caller>", "x <phone> y"}, {"<phone>", "555"}}, "x <phone> y 555"},
        Case{"ValueNotSearchedForItsOwnTag", "<caller>", {{"<caller>", "<CALLER>"}}, "<CALLER>"},
        Case{"TagAbsentFromTemplateStaysInValue", "<caller>", {{"<caller>", "<phone>"}, {"<phone>", "555"}},
             "<phone>"},
        Case{"EarlierTagNotReplacedInsideLaterValue", "<phone>", {{"<caller>", "Ann"}, {"<phone>", "<caller>"}},
             "<caller>"},
        Case{"EmptyValueRemovesTag", "a<company>b", {{"<company>", ""}}, "ab"},
        Case{"DistinctTagsNotPrefixes", "<phoned> <phonedlabel>", {{"<phoned>", "[X]"}, {"<phonedlabel>", "&Phoned"}},
             "[X] &Phoned"},
        Case{"NoEscaping", "<caller>", {{"<caller>", "A & <b>"}}, "A & <b>"},
        Case{"UnknownTagStays", "<from>", {{"<caller>", "Ann"}}, "<from>"},
        Case{"OtherCaseBeforeTagAsWritten", "<CALLER> and <caller>", {{"<caller>", "Ann"}}, "Ann and Ann"},
        Case{"StrayAnglesAroundTags", "a < b <caller> c > <phone", {{"<caller>", "Ann"}, {"<phone>", "555"}},
             "a < b Ann c > <phone"},
        Case{"FirstListedTagWinsOverCaseTwin", "<a> <A>", {{"<a>", "1"}, {"<A>", "2"}}, "1 1"},
        Case{"CaseTwinCountsAlone", "<A>", {{"<a>", "1"}, {"<A>", "2"}}, "2"},
        // Tags of another form go through the general search.
        Case{"OtherTagForm", "%caller% rang at %TIME%", {{"%caller%", "Ann"}, {"%time%", "9:00"}}, "Ann rang at %TIME%"},
        Case{"MixedTagForms", "<caller> at %time%", {{"<caller>", "Ann"}, {"%time%", "9:00"}}, "Ann at 9:00"},
        Case{"TagHoldingCloseAngle", "<a>b> <a>", {{"<a>b>", "1"}, {"<a>", "2"}}, "1 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A message is rendered up to kMaxRenderedMessageBytes: repeating a long
// value on one line or over many lines stops there (with both tag forms),
// and the lines after the one at hand are left as they were.
TEST(RenderedMessageLimit, StopsAMessageThatWouldGrowPastIt)
{
    const std::string megabyte(1024 * 1024, 'm');
    std::string sixteenTags;
    for (int i = 0; i < 16; ++i)
        sixteenTags += "<message>";
    for (const char* tag : {"<message>", "%message%"}) {
        SCOPED_TRACE(tag);
        const TTagRef tags[] = {{tag, megabyte}};
        std::string repeated = sixteenTags;
        std::string::size_type at = 0;
        // Swaps in the tag under test; 9 is the length of the text searched for. Moving past what
        // was put in ends the loop even when both tags are the same, where the search would
        // otherwise find one place forever.
        while ((at = repeated.find("<message>", at)) != std::string::npos)
            repeated.replace(at, 9, tag), at += std::string(tag).size();
        // Sixteen times the value on one line is just over the limit (plus
        // the line's other text); fifteen fit.
        std::string line = repeated + "!";
        // 16 x 1048576 = 16777216 bytes is the limit exactly, so the "!" is what takes the line
        // over it.
        EXPECT_THROW(ApplyTagsToLine(line, tags, 1), ERenderedMessageTooLarge);
        std::string fits = repeated.substr(std::string(tag).size());
        ApplyTagsToLine(fits, tags, 1);
        EXPECT_EQ(fits.size(), 15 * megabyte.size());

        TStringList lines(20, tag);
        lines.push_back("after");
        EXPECT_THROW(ApplyTagsToLines(lines, tags, 1), ERenderedMessageTooLarge);
        EXPECT_EQ(lines[14].size(), megabyte.size());
        EXPECT_EQ(lines[15], tag) << "the line that would pass the limit (with the rest) is left as it was";
        EXPECT_EQ(lines.back(), "after");
    }
    try {
        throw ERenderedMessageTooLarge();
    } catch (const std::exception& e) {
        // The number is 16 x 1024 x 1024, written out here, so another limit needs another text.
        EXPECT_STREQ(e.what(), "the message would be longer than 16777216 bytes (16 MB) once its template is filled in, "
                               "so it is not sent");
    }
}

TEST(TemplateLines, JoinEndsEveryLineWithCrLf)
{
    // An empty entry still gets a line end of its own, and so does the last line, while an empty
    // list gives no text at all.
    EXPECT_EQ(JoinTemplateLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(JoinTemplateLines({}), "");
}

}  // namespace
