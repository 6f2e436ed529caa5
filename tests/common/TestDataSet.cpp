#include <gtest/gtest.h>

#include "common/DataSet.h"
#include "common/MessageRecords.h"

namespace {

TDataSet PhoneRow(TDataSet::Row values)
{
    TDataSet ds({"AutoForwardID", "MessageID", "Recipients", "MessageDateTime", "Caller", "Company", "Phone",
                 "Subject", "Urgent", "Private", "MessageDetails", "MessageAction", "PlainText", "WillBeInAt",
                 "SenderName", "Addresses"});
    ds.AddRow(std::move(values));
    return ds;
}

TEST(DataSet, ReadsTypedColumnsByName)
{
    TDataSet ds = PhoneRow({"7", "12", "Bob", "2026-03-04 13:05:09", "Ann", "Acme", "555", "Hi", "t", "f", "1",
                            "2", "text", "3pm", "Sue", "a@b.c"});
    ASSERT_EQ(ds.RecordCount(), 1);
    TPhoneMessageData d = ReadPhoneMessageData(ds);
    EXPECT_EQ(d.AutoForwardID, 7);
    EXPECT_EQ(d.MessageID, 12);
    EXPECT_EQ(d.Caller, "Ann");
    EXPECT_TRUE(d.Urgent);
    EXPECT_FALSE(d.PrivateMessage);
    EXPECT_EQ(d.MessageDetails, 1);
    EXPECT_EQ(d.MessageAction, 2);
    EXPECT_TRUE(d.WillBeIn);
    EXPECT_EQ(d.MessageDate, "03/04/26");  // C locale %x
    EXPECT_EQ(d.MessageTime, "13:05:09");
}

TEST(DataSet, NullsReadAsEmptyZeroFalse)
{
    TDataSet ds = PhoneRow({"1", "2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt});
    TPhoneMessageData d = ReadPhoneMessageData(ds);
    EXPECT_EQ(d.Recipients, "");
    EXPECT_EQ(d.MessageDate, "");
    EXPECT_FALSE(d.Urgent);
    EXPECT_FALSE(d.WillBeIn);
}

TEST(DataSet, MissingColumnAndBadValuesThrow)
{
    TDataSet ds({"A"});
    ds.AddRow({"abc"});
    EXPECT_THROW(ds.AsString("B"), EDatabaseError);
    EXPECT_THROW(ds.AsInteger("A"), EDatabaseError);
    EXPECT_THROW(ds.AsBoolean("A"), EDatabaseError);
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    EXPECT_THROW(ds.AsString("A"), EDatabaseError);
}

TEST(DataSet, RowsKeepNullEmptyAndTextApartAndFillMissingFieldsWithNull)
{
    TDataSet ds({"A", "B", "C"});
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

TEST(DataSet, BlankWillBeInAtLeavesBoxUnticked)
{
    TDataSet ds = PhoneRow({"1", "2", "", "2026-01-01 00:00:00", "", "", "", "", "f", "f", "0", "0", "", "   ",
                            "", ""});
    EXPECT_FALSE(ReadPhoneMessageData(ds).WillBeIn);
}

}  // namespace

namespace {

TEST(DataSet, DateTimeCarriesWeekdayAndYearDayForLocaleFormats)
{
    struct Case { const char* stored; int wday; int yday; };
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
