/*
 * Copies the current row of a queue result set into a plain record, with one reader for each kind
 * of message. Both readers fill the shared leading columns through one template, then fetch their
 * own columns by name. Dates become text here through strftime, so their look depends on the
 * process's LC_TIME locale.
 */
#include "service/MessageRecords.h"

#include <ctime>

#include "common/Text.h"

namespace {

std::string FormatTm(const char* fmt, const std::tm& tm)
{
    char buf[128];
    // strftime returns 0 when the text does not fit the 128 bytes, which gives an empty string.
    std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

// The columns every queued message starts with, in their order.
template <class TRecord>
void ReadHead(const TDataSet& row, TRecord& d)
{
    d.AutoForwardID = row.AsInteger("AutoForwardID");
    d.MessageID = row.AsInteger("MessageID");
    d.Recipients = row.AsString("Recipients");
    std::tm when = row.AsDateTime("MessageDateTime");
    // A NULL date leaves both strings empty.
    if (!row.IsNull("MessageDateTime")) {
        d.MessageDate = FormatShortDate(when);
        d.MessageTime = FormatLongTime(when);
    }
}

}  // namespace

std::string FormatShortDate(const std::tm& tm) { return FormatTm("%x", tm); }
std::string FormatLongTime(const std::tm& tm) { return FormatTm("%X", tm); }

std::string BoolToYesNo(bool value) { return value ? "Yes" : "No"; }

TPhoneMessageData ReadPhoneMessageData(const TDataSet& row)
{
    TPhoneMessageData d;
    ReadHead(row, d);
    d.Caller = row.AsString("Caller");
    d.Company = row.AsString("Company");
    d.Phone = row.AsString("Phone");
    d.Subject = row.AsString("Subject");
    d.Urgent = row.AsBoolean("Urgent");
    d.PrivateMessage = row.AsBoolean("Private");
    // NULL becomes -1, which keeps it apart from a stored 0.
    d.MessageDetails = row.IsNull("MessageDetails") ? kUnknownKind : row.AsInteger("MessageDetails");
    d.MessageAction = row.IsNull("MessageAction") ? kUnknownKind : row.AsInteger("MessageAction");
    d.MessageText = row.AsString("PlainText");
    d.WillBeInAtText = row.AsString("WillBeInAt");
    // A text of blanks only gives false here, though WillBeInAtText keeps it unchanged.
    d.WillBeIn = !IsBlank(d.WillBeInAtText);
    d.SenderName = row.AsString("SenderName");
    return d;
}

TTextMessageData ReadTextMessageData(const TDataSet& row)
{
    TTextMessageData d;
    ReadHead(row, d);
    d.Subject = row.AsString("Subject");
    d.Urgent = row.AsBoolean("Urgent");
    d.PrivateMessage = row.AsBoolean("Private");
    d.MessageText = row.AsString("PlainText");
    d.SenderName = row.AsString("SenderName");
    return d;
}
