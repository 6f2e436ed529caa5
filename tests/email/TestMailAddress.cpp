// The address forms people write: what is accepted (and what the envelope and
// the header then get), what is refused and why.
#include <gtest/gtest.h>

#include "tests/email/NamedCases.h"

#include "service/email/MailAddress.h"

namespace {

using TMailboxes = std::vector<TMailAddress>;

// Checks the parsing of mail addresses with tables of texts and their expected outcome.
// ParseAddressList is run on whole lists, where an accepted text gives name and address pairs and
// a refused one gives a reason and no addresses. AddressError is held to a stricter form, a single
// address with nothing around it. The last test turns a list into comma text and back, which must
// restore the entries.
struct AcceptedCase {
    const char* name;
    std::string text;
    // Pairs of display name and address in the order of the text; the name is empty when none was
    // written.
    TMailboxes expected;
};

class AddressFormAccepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AddressFormAccepted, Parses)
{
    // The error text is printed on failure, so a form that is wrongly refused shows the parser's
    // reason at once.
    TAddressList list = ParseAddressList(GetParam().text);
    EXPECT_TRUE(list.Parsed()) << list.Error;
    EXPECT_EQ(list.Addresses, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AddressFormAccepted,
    ::testing::Values(
        AcceptedCase{"Bare", "jo@example.test", {{"", "jo@example.test"}}},
        AcceptedCase{"BareWithBlanks", "  jo@example.test\t", {{"", "jo@example.test"}}},
        AcceptedCase{"NameAndAddress", "Jo Baker <jo@example.test>", {{"Jo Baker", "jo@example.test"}}},
        AcceptedCase{"QuotedNameWithComma", "\"Baker, Jo\" <jo@example.test>", {{"Baker, Jo", "jo@example.test"}}},
        AcceptedCase{"QuotedNameWithEscapes", R"("Jo \"JB\" Baker" <jo@example.test>)",
                     {{"Jo \"JB\" Baker", "jo@example.test"}}},
        AcceptedCase{"AngleAddressAlone", "<jo@example.test>", {{"", "jo@example.test"}}},
        AcceptedCase{"NoSpaceBeforeAngle", "Jo<jo@example.test>", {{"Jo", "jo@example.test"}}},
        AcceptedCase{"InitialWithDot", "Jo B. Baker <jo@example.test>", {{"Jo B. Baker", "jo@example.test"}}},
        AcceptedCase{"NonAsciiName", "Zoë Ångström <zoe@example.test>", {{"Zoë Ångström", "zoe@example.test"}}},
        AcceptedCase{"NonAsciiAddress", "zoë@example.test", {{"", "zoë@example.test"}}},
        AcceptedCase{"Comments", "jo@example.test (home), Ann (desk) <ann@example.test>",
                     {{"", "jo@example.test"}, {"Ann", "ann@example.test"}}},
        AcceptedCase{"List", "\"Baker, Jo\" <jo@example.test>, ann@example.test,Bo <bo@example.test>",
                     {{"Baker, Jo", "jo@example.test"}, {"", "ann@example.test"}, {"Bo", "bo@example.test"}}},
        AcceptedCase{"EmptyElementsSkipped", ", a@x.test,, b@x.test,", {{"", "a@x.test"}, {"", "b@x.test"}}},
        AcceptedCase{"DotsAndPlus", "first.last+tag@sub.example.test", {{"", "first.last+tag@sub.example.test"}}},
        AcceptedCase{"QuotedLocalPart", "\"jo baker\"@example.test", {{"", "\"jo baker\"@example.test"}}},
        AcceptedCase{"DomainLiteral", "jo@[192.0.2.1]", {{"", "jo@[192.0.2.1]"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::string text;
    // Worded to follow the quoted address in a log line, as in "Jo Baker" has no "@". The
    // processor tests look for the same words, so both must change together.
    std::string reason;
};

class AddressFormRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(AddressFormRefused, SaysWhy)
{
    TAddressList list = ParseAddressList(GetParam().text);
    EXPECT_FALSE(list.Parsed());
    // Compares the exact wording, since the reason is what the log shows to the user.
    EXPECT_EQ(list.Error, GetParam().reason);
    EXPECT_TRUE(list.Addresses.empty()) << "nothing of a refused text is used";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AddressFormRefused,
    ::testing::Values(
        RefusedCase{"LineBreak", "jo@example.test\r\nRCPT TO:<evil@example.test>", "holds a line break"},
        RefusedCase{"LoneLineFeed", "Jo <jo@example.test>\n", "holds a line break"},
        RefusedCase{"Nul", std::string("ann@example.test\0.evil.example", 30), "holds a NUL character"},
        RefusedCase{"OtherControl", "jo\x01@example.test", "holds a control character"},
        RefusedCase{"StrayClosingAngle", "ann@example.test>", "holds an unexpected \">\""},
        RefusedCase{"UnclosedAngle", "Jo Baker <jo@example.test", "has an unclosed angle bracket"},
        RefusedCase{"EmptyAngles", "Jo <>", "has an empty address in angle brackets"},
        RefusedCase{"NameWithoutAddress", "Jo Baker", "has no \"@\""},
        RefusedCase{"NoAt", "jo.example.test", "has no \"@\""},
        RefusedCase{"NothingBeforeAt", "@example.test", "has nothing before the \"@\""},
        RefusedCase{"NoDomain", "jo@", "has no domain after the \"@\""},
        RefusedCase{"TwoAts", "jo@a@example.test", "holds an unexpected \"@\""},
        RefusedCase{"DoubleDot", "jo@example..test", "has a stray dot in the domain"},
        RefusedCase{"SpaceInLocalPart", "jo baker@example.test",
                    "has a space, a stray dot or a quote in the part before the \"@\""},
        RefusedCase{"UnclosedQuote", "\"Baker, Jo <jo@example.test>", "has an unclosed quote"},
        RefusedCase{"UnquotedCommaName", "Baker, Jo <jo@example.test>", "has no \"@\""},
        RefusedCase{"Group", "Team: jo@example.test;", "holds an unexpected \":\""},
        RefusedCase{"SmtpCommand", "RCPT TO:<evil@example.test>", "holds an unexpected \":\""},
        RefusedCase{"UnclosedComment", "jo@example.test (home", "has an unclosed parenthesis"},
        RefusedCase{"OnlyCommas", " , ,", "holds no address"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BareAddress, OnlyLocalPartAtDomainWithNothingAround)
{
    // An empty result means that the address is acceptable.
    for (const std::string good : {"a@x.test", "first.last+tag@sub.x.test", "zoë@x.test", "\"a b\"@x.test"})
        EXPECT_EQ(AddressError(good), "") << good;
    // Several of these pass ParseAddressList, which trims blanks and takes names and angle
    // brackets; AddressError refuses them, as it expects the bare address. The last text gives its
    // length, 10, to keep the part behind the NUL.
    const std::pair<std::string, std::string> bad[] = {
        {"", "is empty"},
        {" a@x.test", "has blanks around it"},
        {"<a@x.test>", "holds an unexpected \"<\""},
        {"Jo <a@x.test>", "holds an unexpected \"<\""},
        {"a@x.test>", "holds an unexpected \">\""},
        {"a@x.test\r\n", "holds a line break"},
        {std::string("a\0b@x.test", 10), "holds a NUL character"},
    };
    for (const auto& [address, reason] : bad)
        EXPECT_EQ(AddressError(address), reason) << address;
}

TEST(CommaText, SplitUndoesTheQuoting)
{
    // One entry without special characters, one with blanks, one with quotes and a comma, and one
    // with a single quote character, so that each reason for quoting occurs.
    const std::vector<std::string> entries = {"a@x.test", "Jo Baker <jo@x.test>", "\"Baker, Jo\" <b@x.test>",
                                              "q\"@x.test"};
    std::string text = CommaText(entries);
    // The plain address stays as it is. The others are put in quotes and their own quotes doubled,
    // so q"@x.test becomes "q""@x.test".
    EXPECT_EQ(text, "a@x.test,\"Jo Baker <jo@x.test>\",\"\"\"Baker, Jo\"\" <b@x.test>\",\"q\"\"@x.test\"");
    EXPECT_EQ(SplitCommaText(text), entries);
    // Blanks around an element are trimmed and empty elements dropped, even a quoted empty one, so
    // an empty entry would not survive the way through CommaText and back.
    EXPECT_EQ(SplitCommaText(" a@x.test , ,\"\""), std::vector<std::string>{"a@x.test"});
    // An empty text gives no entries at all, not a list with one empty entry.
    EXPECT_TRUE(SplitCommaText("").empty());
}

}  // namespace
