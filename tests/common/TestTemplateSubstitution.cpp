#include <gtest/gtest.h>

#include "common/TemplateSubstitution.h"

namespace {

struct Case {
    const char* name;
    std::string line;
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

TEST(TemplateLines, JoinEndsEveryLineWithCrLf)
{
    EXPECT_EQ(JoinTemplateLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(JoinTemplateLines({}), "");
}

}  // namespace
