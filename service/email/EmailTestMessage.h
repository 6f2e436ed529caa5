#pragma once
// The email channel's test message: one session through the mail client that
// the account's engine setting names, as for a queued message.
#include <string>

#include "common/TestMessage.h"
#include "service/email/MailClientFactory.h"

TTestMessageReport SendEmailTestMessage(const TEmailAccountSettings& account, const std::string& recipient);
