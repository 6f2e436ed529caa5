#pragma once
// Queued messages as the six queue procedures return them, for the tests of
// the service and its channels: one row record with plain defaults (an email
// recipient), and the phone and text result sets built from rows.
#include <optional>
#include <string>
#include <vector>

#include "common/DataSet.h"

// One queued message. A text queue leaves out the phone columns.
struct TQueueRow {
    int AutoForwardID = 1;
    std::string Addresses = "ann@example.test";
    std::string Recipients = "Ann Smith";
    std::optional<std::string> MessageDateTime = "2024-03-05 14:07:09";
    std::string Caller = "Bob Jones";
    std::string Company = "Acme Ltd";
    std::string Phone = "555 0100";
    std::string Subject = "Quarterly figures";
    bool Urgent = true;
    int MessageDetails = 0;
    int MessageAction = 1;
    std::string PlainText = "Please call back about the figures.";
    std::string WillBeInAt = "";
    std::string SenderName = "Carol";
};

// The columns of a phone queue and of a text queue, in their order.
inline const std::vector<std::string>& PhoneQueueColumns()
{
    static const std::vector<std::string> columns = {
        "AutoForwardID", "MessageID",      "Recipients",    "MessageDateTime", "Caller",     "Company",
        "Phone",         "Subject",        "Urgent",        "Private",         "MessageDetails",
        "MessageAction", "PlainText",      "WillBeInAt",    "SenderName",      "Addresses"};
    return columns;
}

inline const std::vector<std::string>& TextQueueColumns()
{
    static const std::vector<std::string> columns = {"AutoForwardID", "MessageID", "Recipients", "MessageDateTime",
                                                     "Subject",       "Urgent",    "Private",    "PlainText",
                                                     "SenderName",    "Addresses"};
    return columns;
}

// The MessageID of a row is its AutoForwardID + 1000; no message is private.
inline TDataSet PhoneQueue(const std::vector<TQueueRow>& rows)
{
    TDataSet ds(PhoneQueueColumns());
    for (const auto& r : rows)
        ds.AddRow({std::to_string(r.AutoForwardID), std::to_string(r.AutoForwardID + 1000), r.Recipients,
                   r.MessageDateTime, r.Caller, r.Company, r.Phone, r.Subject, r.Urgent ? "t" : "f", "f",
                   std::to_string(r.MessageDetails), std::to_string(r.MessageAction), r.PlainText, r.WillBeInAt,
                   r.SenderName, r.Addresses});
    return ds;
}

inline TDataSet TextQueue(const std::vector<TQueueRow>& rows)
{
    TDataSet ds(TextQueueColumns());
    for (const auto& r : rows)
        ds.AddRow({std::to_string(r.AutoForwardID), std::to_string(r.AutoForwardID + 1000), r.Recipients,
                   r.MessageDateTime, r.Subject, r.Urgent ? "t" : "f", "f", r.PlainText, r.SenderName,
                   r.Addresses});
    return ds;
}
