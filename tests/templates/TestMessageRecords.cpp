/*
 * Rows built in memory are run through ReadPhoneMessageData and ReadTextMessageData, and the
 * resulting records are compared field by field. PhoneRow varies just the values that several
 * tests care about, while StoredPhoneRow takes a complete row. Row values carry no column names,
 * so their order has to match PhoneQueueColumns() or TextQueueColumns(); a column added or moved
 * there means changing the rows here. One test carries the record on into the email and short
 * message tags, to show what an unknown kind looks like to the reader of a message.
 */
#include <gtest/gtest.h>

#include "service/email/EmailTemplateRenderer.h"
#include "service/MessageRecords.h"
#include "service/ShortMessageTemplates.h"
#include "tests/support/QueueRows.h"

namespace {

// Passing std::nullopt makes the column NULL, which is not the same as passing "". The two kinds
// default to "2" and "3", different numbers, so that a reader that swapped them would be caught.
TDataSet PhoneRow(const std::optional<std::string>& when, const std::string& willBeInAt,
                  const std::optional<std::string>& details = "2", const std::optional<std::string>& action = "3")
{
    TDataSet ds(PhoneQueueColumns());
    ds.AddRow({"17", "900", "Ann", when, "Bob", "Acme", "555", "Figures", "t", "true", details, action, "Line 1\r\nLine 2",
               willBeInAt, "Carol", "ann@x.test"});
    return ds;
}

TEST(PhoneMessageRecord, ReadsEveryColumn)
{
    TPhoneMessageData d = ReadPhoneMessageData(PhoneRow("2024-03-05 14:07:09", "after lunch"));
    EXPECT_EQ(d.AutoForwardID, 17);
    EXPECT_EQ(d.MessageID, 900);
    EXPECT_EQ(d.Recipients, "Ann");
    EXPECT_EQ(d.MessageDate, "03/05/24");  // the C locale's short date
    EXPECT_EQ(d.MessageTime, "14:07:09");
    EXPECT_EQ(d.Caller, "Bob");
    EXPECT_EQ(d.Company, "Acme");
    EXPECT_EQ(d.Phone, "555");
    EXPECT_EQ(d.Subject, "Figures");
    // The row spells this flag "t" and the next one "true"; both spellings have to read as true.
    EXPECT_TRUE(d.Urgent);
    EXPECT_TRUE(d.PrivateMessage);
    EXPECT_EQ(d.MessageDetails, 2);
    EXPECT_EQ(d.MessageAction, 3);
    EXPECT_EQ(d.MessageText, "Line 1\r\nLine 2");
    EXPECT_EQ(d.WillBeInAtText, "after lunch");
    EXPECT_TRUE(d.WillBeIn);
    EXPECT_EQ(d.SenderName, "Carol");
    EXPECT_TRUE(d.MessageTitle.empty());
    EXPECT_TRUE(d.SenderEmail.empty());
}

TEST(PhoneMessageRecord, BlankWillBeInAtLeavesTheBoxUnticked)
{
    // Spaces and a tab count as blank, so the box depends on the trimmed text and not on its
    // length.
    EXPECT_FALSE(ReadPhoneMessageData(PhoneRow("2024-03-05 14:07:09", " \t ")).WillBeIn);
    EXPECT_FALSE(ReadPhoneMessageData(PhoneRow("2024-03-05 14:07:09", "")).WillBeIn);
}

TEST(PhoneMessageRecord, MissingDateGivesEmptyTexts)
{
    TPhoneMessageData d = ReadPhoneMessageData(PhoneRow(std::nullopt, ""));
    EXPECT_EQ(d.MessageDate, "");
    EXPECT_EQ(d.MessageTime, "");
}

// A NULL kind of contact or action is unknown, not 0: the email template ticks
// no box, and the SMS and Pushover templates get no caption.
TEST(PhoneMessageRecord, NullKindsTickNoBoxAndChooseNoCaption)
{
    TPhoneMessageData d = ReadPhoneMessageData(PhoneRow("2024-03-05 14:07:09", "", std::nullopt, std::nullopt));
    EXPECT_EQ(d.MessageDetails, kUnknownKind);
    EXPECT_EQ(d.MessageAction, kUnknownKind);
    const TMessageLabels labels{.Phoned = "&Phoned", .NoActionReq = "&No action required"};
    TStringList email{"<phoned><returnedcall><cametoseeyou>|<noaction><pleasephone><willphoneagain><willdropby>"
                         "<wantstoseeyou>"};
    // The tags are replaced inside the list itself. Three boxes stand before the bar for the kind
    // of contact and five after it for the action, so a wrongly ticked box shows by its position.
    RenderPhoneTags(d, labels, email);
    EXPECT_EQ(email[0], "[ ][ ][ ]|[ ][ ][ ][ ][ ]");
    // The square brackets are literal text that makes an empty caption visible: both tags must
    // vanish and leave "[][]".
    TStringList sms{"[<calldetails>][<callaction>]"};
    ApplyTags(sms, ShortPhoneMessageTags(d, labels));
    EXPECT_EQ(sms[0], "[][]");
    // The same two columns now hold "0" instead of NULL, and each yields a real caption. Treating
    // 0 as unknown would lose these two choices.
    d = ReadPhoneMessageData(PhoneRow("2024-03-05 14:07:09", "", "0", "0"));
    EXPECT_EQ(CallDetailsCaption(d.MessageDetails, labels) + "/" + CallActionCaption(d.MessageAction, labels),
              "&Phoned/&No action required")
        << "0 is a kind of its own";
}

TEST(PhoneMessageRecord, MalformedValueThrows)
{
    EXPECT_THROW(ReadPhoneMessageData(PhoneRow("soon", "")), EDatabaseError);
}

TEST(TextMessageRecord, ReadsItsColumns)
{
    TDataSet ds(TextQueueColumns());
    // A text row has ten values, with no caller, company, phone or kinds between the date and the
    // subject.
    ds.AddRow({"5", "6", "Ann", "2024-12-31 23:59:58", "", "f", "f", "Hi", "Carol", ""});
    TTextMessageData d = ReadTextMessageData(ds);
    EXPECT_EQ(d.AutoForwardID, 5);
    EXPECT_EQ(d.MessageDate, "12/31/24");
    EXPECT_EQ(d.MessageTime, "23:59:58");
    EXPECT_EQ(d.Subject, "");
    EXPECT_FALSE(d.Urgent);
    EXPECT_EQ(d.MessageText, "Hi");
    EXPECT_EQ(d.SenderName, "Carol");
}

TEST(YesNo, Texts)
{
    EXPECT_EQ(BoolToYesNo(true), "Yes");
    EXPECT_EQ(BoolToYesNo(false), "No");
}

// How the record reads the columns of a stored row.
TDataSet StoredPhoneRow(TDataSet::Row values)
{
    TDataSet ds(PhoneQueueColumns());
    ds.AddRow(std::move(values));
    return ds;
}

TEST(DataSet, ReadsTypedColumnsByName)
{
    TDataSet ds = StoredPhoneRow({"7", "12", "Bob", "2026-03-04 13:05:09", "Ann", "Acme", "555", "Hi", "t", "f", "1",
                            "2", "text", "3pm", "Sue", "a@b.c"});
    // Stops the test here if the row was not added, since the field checks below would then say
    // nothing useful.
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
    // Only the two IDs hold values; the other fourteen columns are NULL, and reading them must not
    // throw.
    TDataSet ds = StoredPhoneRow({"1", "2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt});
    TPhoneMessageData d = ReadPhoneMessageData(ds);
    EXPECT_EQ(d.Recipients, "");
    EXPECT_EQ(d.MessageDate, "");
    EXPECT_FALSE(d.Urgent);
    EXPECT_FALSE(d.WillBeIn);
}

TEST(DataSet, BlankWillBeInAtLeavesBoxUnticked)
{
    TDataSet ds = StoredPhoneRow({"1", "2", "", "2026-01-01 00:00:00", "", "", "", "", "f", "f", "0", "0", "", "   ",
                            "", ""});
    EXPECT_FALSE(ReadPhoneMessageData(ds).WillBeIn);
}

}  // namespace
