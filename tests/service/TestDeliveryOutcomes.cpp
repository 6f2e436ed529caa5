// How peers' answers count for a recipient, and the held line.
#include <gtest/gtest.h>

#include "service/DeliveryOutcomes.h"

namespace {

// Feeds fixed answers to the functions that sort reply codes into outcomes, check Pushover device
// names, parse limit resets and word the held line. They are called directly, with no shared state
// or set order.
TEST(DeliveryOutcomes, PeersAnswersAreDeliveredTemporaryOrPermanent)
{
    using O = TDeliveryOutcome;
    struct TCase {
        int Code;
        O Http, Smtp;
    };
    // The same codes go through both functions because 4xx and 5xx swap meaning: 400 is permanent
    // for HTTP but temporary for SMTP, and 500 the reverse. HTTP 408 and 429 are the exceptions
    // that stay temporary.
    for (TCase c : {TCase{200, O::Delivered, O::Delivered}, TCase{250, O::Delivered, O::Delivered},
                    TCase{0, O::TemporaryFailure, O::TemporaryFailure},
                    TCase{302, O::TemporaryFailure, O::TemporaryFailure},
                    TCase{400, O::PermanentFailure, O::TemporaryFailure},
                    TCase{408, O::TemporaryFailure, O::TemporaryFailure},
                    TCase{429, O::TemporaryFailure, O::TemporaryFailure},
                    TCase{451, O::PermanentFailure, O::TemporaryFailure},
                    TCase{500, O::TemporaryFailure, O::PermanentFailure},
                    TCase{550, O::TemporaryFailure, O::PermanentFailure}}) {
        EXPECT_EQ(OutcomeOfHttpStatus(c.Code), c.Http) << "HTTP " << c.Code;
        EXPECT_EQ(OutcomeOfSmtpReply(c.Code), c.Smtp) << "SMTP " << c.Code;
    }
}

TEST(DeliveryOutcomes, PushoverDeviceNamesAndLimitResets)
{
    // The longest good name has 25 letters; the full alphabet, with 26, is refused below.
    for (const char* good : {"a", "iphone", "Work-Phone_2", "abcdefghijklmnopqrstuvwxy"})
        EXPECT_TRUE(IsValidPushoverDevice(good)) << good;
    for (const char* bad : {"", "abcdefghijklmnopqrstuvwxyz", "my phone", "phone\r", "ph\xC3\xB6ne", "a,b"})
        EXPECT_FALSE(IsValidPushoverDevice(bad)) << bad;
    EXPECT_EQ(ParseLimitReset(" 1893456000\r\n"), std::time_t{1893456000});
    // Unusable text gives no value at all, so it can't be mistaken for a time.
    EXPECT_FALSE(ParseLimitReset(""));
    EXPECT_FALSE(ParseLimitReset("soon"));
    EXPECT_FALSE(ParseLimitReset("-5"));
}

TEST(DeliveryOutcomes, TheHeldLineKeepsToOneLine)
{
    EXPECT_EQ(HeldRecipientLine(17, TDeliveryChannel::SMS, "+1555\r\n", "ERR: 114,\tCannot route"),
              "ERROR (E900): AutoForwardID: 17 - SMS to +1555\\x0D\\x0A held: ERR: 114,\\x09Cannot route");
}

}  // namespace
