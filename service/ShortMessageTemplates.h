#pragma once
// The placeholder vocabularies of the short-message channels (SMS and
// Pushover), and the line handling their providers share.
#include <string>
#include <vector>

#include "service/MessageRecords.h"
#include "service/InstallationSettings.h"
#include "common/TemplateSubstitution.h"

// MessageDetails 0, 1, 2 -> Phoned, ReturnedCall, CameToSeeYou; else (an
// unknown kind included) empty.
std::string CallDetailsCaption(int32_t MessageDetails, const TMessageLabels& labels);
// MessageAction 0 to 4 -> NoActionReq, PleasePhone, WillPhoneAgain, WillDropBy,
// WantsToSeeYou; else empty.
std::string CallActionCaption(int32_t MessageAction, const TMessageLabels& labels);

// Phone messages: <caller>, <calldetails>, <callaction>, <date>, <company>,
// <message>, <phone>, <sender>, <subject>, <time>, in this order.
std::vector<TTagValue> ShortPhoneMessageTags(const TPhoneMessageData& Data, const TMessageLabels& labels);
// Text messages: <date>, <message>, <sender>, <subject>, <time>, in this order.
std::vector<TTagValue> ShortTextMessageTags(const TTextMessageData& Data);

// Splits a multi-line text into lines at CR LF, LF or CR. A final line break
// ends the last line without adding an empty one; an empty text has no lines.
std::vector<std::string> SplitTextLines(const std::string& text);

// The first maxChars characters of UTF-8 text; a multi-byte character is
// kept whole or left out whole.
std::string Utf8Prefix(const std::string& text, std::size_t maxChars);
