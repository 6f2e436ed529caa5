// How a procedure call is written and how server errors map onto the codes the
// programs act on.
#include <gtest/gtest.h>

#include "common/Database.h"

namespace {

TEST(ProcedureCalls, NamesAreQuotedAndValuesArePlaceholders)
{
    EXPECT_EQ(ProcedureCallText("GetLabelList", {}), "SELECT * FROM \"GetLabelList\"()");
    TProcParams p;
    p.Add("PMessageList", "1,2'); DROP TABLE x; --").Add("PActive", true).Add("PCount", 7).AddNull("PSenderName");
    // Parameters are passed by name, and placeholders are numbered in the order of the Add calls.
    // The SQL inside PMessageList appears nowhere in the text.
    EXPECT_EQ(ProcedureCallText("MarkQueued", p),
              "SELECT * FROM \"MarkQueued\"(\"PMessageList\" => $1, \"PActive\" => $2, \"PCount\" => $3, "
              "\"PSenderName\" => $4)");
    ASSERT_EQ(p.Items().size(), 4u);
    EXPECT_EQ(*p.Items()[0].Value, "1,2'); DROP TABLE x; --");
    EXPECT_EQ(*p.Items()[1].Value, "true");
    EXPECT_EQ(*p.Items()[2].Value, "7");
    // A null still takes its place in the list, so $4 and the fourth item stay in step.
    EXPECT_FALSE(p.Items()[3].Value.has_value());
    // A double quote inside a name is doubled.
    EXPECT_EQ(QuoteIdentifier("a\"b"), "\"a\"\"b\"");
}

TEST(ProcedureCalls, SqlStatesMapOntoErrorCodes)
{
    // 501, 409 and 1100 are the codes the connection tests expect; 0 marks states without a code
    // of their own.
    const struct {
        const char* State;
        int Code;
    } cases[] = {
        {"28P01", 501}, {"28000", 501}, {"3D000", 409}, {"08006", 1100}, {"08001", 1100}, {"57P01", 1100},
        {"XX000", 601}, {"XX001", 601}, {"XX002", 601}, {"42883", 0},    {"22023", 0},    {"23505", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapSqlState(c.State), c.Code) << c.State;
}

}  // namespace
