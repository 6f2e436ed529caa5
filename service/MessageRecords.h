#pragma once
// Records of one queued message, read from a forwarding-queue result set, and
// the small helpers every channel's renderer shares.
#include <cstdint>
#include <string>

#include "common/DataSet.h"

// MessageDetails and MessageAction of a row whose column is NULL: the kind is
// not known, so no check box is ticked and no caption is chosen for it.
constexpr int32_t kUnknownKind = -1;

struct TPhoneMessageData {
    int32_t AutoForwardID = 0;
    int32_t MessageID = 0;
    std::string MessageTitle;
    std::string Recipients;
    std::string MessageDate;
    std::string MessageTime;
    std::string Caller;
    std::string Company;
    std::string Phone;
    std::string Subject;
    bool Urgent = false;
    bool PrivateMessage = false;
    int32_t MessageDetails = 0;
    int32_t MessageAction = 0;
    bool WillBeIn = false;
    std::string WillBeInAtText;
    std::string MessageText;
    std::string SenderEmail;
    std::string SenderName;
};

struct TTextMessageData {
    int32_t AutoForwardID = 0;
    int32_t MessageID = 0;
    std::string Recipients;
    std::string MessageDate;
    std::string MessageTime;
    std::string Subject;
    bool Urgent = false;
    bool PrivateMessage = false;
    std::string MessageText;
    std::string SenderName;
};

// Copy the current row into a fresh record. MessageDate and MessageTime are
// the date and time of "MessageDateTime" in the locale's short date (%x) and
// long time (%X) formats. WillBeIn is set when the "WillBeInAt" text is not
// blank; a NULL "MessageDetails" or "MessageAction" reads as kUnknownKind.
// Throws EDatabaseError on a missing column or a malformed value.
TPhoneMessageData ReadPhoneMessageData(const TDataSet& row);
TTextMessageData ReadTextMessageData(const TDataSet& row);

// "Yes" or "No".
std::string BoolToYesNo(bool value);

// Date and time of a stored date-time in the locale's formats.
std::string FormatShortDate(const std::tm& tm);
std::string FormatLongTime(const std::tm& tm);
