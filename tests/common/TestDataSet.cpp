/*
 * Builds small in-memory data sets row by row and checks how fields read back: typed conversions,
 * null against empty text, and reads past the last row.
 */
#include <gtest/gtest.h>

#include "common/DataSet.h"

namespace {

TEST(DataSet, MissingColumnAndBadValuesThrow)
{
    TDataSet ds({"A"});
    ds.AddRow({"abc"});
    EXPECT_THROW(ds.AsString("B"), EDatabaseError);
    EXPECT_THROW(ds.AsInteger("A"), EDatabaseError);
    EXPECT_THROW(ds.AsBoolean("A"), EDatabaseError);
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    // The one row has been left by Next(), so even a column that exists throws.
    EXPECT_THROW(ds.AsString("A"), EDatabaseError);
}

TEST(DataSet, RowsKeepNullEmptyAndTextApartAndFillMissingFieldsWithNull)
{
    TDataSet ds({"A", "B", "C"});
    // The explicit length 3 keeps the NUL byte; the literal alone would end at "x".
    ds.AddRow({std::nullopt, "", std::string("x\0y", 3)});
    ds.AddRow({"only"});
    ds.AddRow({"1", "2", "3", "dropped"});
    EXPECT_TRUE(ds.IsNull("A"));
    EXPECT_FALSE(ds.IsNull("B"));
    EXPECT_EQ(ds.AsString("B"), "");
    EXPECT_EQ(ds.AsString("C"), std::string("x\0y", 3));
    ds.Next();
    EXPECT_EQ(ds.AsString("A"), "only");
    EXPECT_TRUE(ds.IsNull("B"));
    EXPECT_TRUE(ds.IsNull("C"));
    ds.Next();
    EXPECT_EQ(ds.AsInteger("A"), 1);
    EXPECT_EQ(ds.AsString("C"), "3");
    EXPECT_EQ(ds.RecordCount(), 3);
}



TEST(DataSet, DateTimeCarriesWeekdayAndYearDayForLocaleFormats)
{
    struct Case { const char* stored; int wday; int yday; };
    // Weekdays count from Sunday as 0 and year days from 0, so 29 February is 31 + 28 = 59.
    for (Case c : {Case{"1970-01-01 00:00:00", 4, 0}, Case{"2000-02-29 12:00:00", 2, 59},
                   Case{"2024-12-31 23:59:59", 2, 365}, Case{"2026-12-13 10:00:00", 0, 346}}) {
        TDataSet ds({"D"});
        ds.AddRow({c.stored});
        std::tm tm = ds.AsDateTime("D");
        EXPECT_EQ(tm.tm_wday, c.wday) << c.stored;
        EXPECT_EQ(tm.tm_yday, c.yday) << c.stored;
    }
}

}  // namespace
