#pragma once
// SMS providers: one object per batch renders every queued row of the batch
// through the SMS template and posts it to the configured HTTP gateway.
// TBaseSMSProvider holds what the gateways share; TClickatell and TSMSGlobal
// add their request and their error codes.
#include <stdexcept>
#include <string>
#include <vector>

#include "common/BwActivityLogs.h"
#include "service/HttpClient.h"
#include "service/ShortMessageProvider.h"

class TBaseSMSProvider : public TShortMessageProvider {
public:
    TBaseSMSProvider();

    // Account and gateway (Username, Password, HTTPAPIID, SenderID,
    // GatewayURL), set by the SMS module before the batch.
    TSMSSettings Account;
    // DetailedLog: every request also goes to the SMS log; LogSMSRequests:
    // every request goes to the processor log before it is posted.

    // True when the template file can be used; logs E800/E801 otherwise.
    bool ParameterCheck() override;

    // The batch over DataSource, from its current row.
    void ProcessSMSPhoneMessages();
    void ProcessSMSTextMessages();

    // Render and post one message to one number (the "to" value is the
    // number alone) and tell how the gateway answered: delivered; temporary
    // (no connection, a time-out, 5xx, 408, 429); permanent (any other 4xx,
    // an "ERR:" or "ERROR:" answer). Throw when the template cannot be read.
    TAttempt SendPhoneMessage(const TPhoneMessageData& Data, const std::string& Number) override;
    TAttempt SendTextMessage(const TTextMessageData& Data, const std::string& Number) override;

    // Posts text as it stands (no template) to one number through the same
    // request as a queued message: the test message.
    TAttempt SendTestMessage(const std::string& Number, const std::string& Text);

    // The HTTP client's notifications.
    void HTTPRequestError(int ErrorCode, const std::string& Description);
    void HTTPRequestStatus(const std::string& HTTPVersion, int StatusCode, const std::string& Description);

    // The form body of one message, with the password as it is sent or masked
    // for the logs.
    std::string BuildRequestBody(const std::string& MessageText, bool maskPassword = false) const;

protected:
    struct TRequestParameter {
        std::string Name;
        std::string Value;
        bool Secret = false;
    };
    using TRequestParameters = std::vector<TRequestParameter>;

    // The gateway's parameters for one message, in the order they are sent.
    virtual TRequestParameters RequestParameters(const std::string& MessageText) const = 0;
    // The gateway's refusal in a success answer's body; empty when none.
    virtual std::string GatewayError(const std::string& ResponseBody) const = 0;
    virtual std::string PhoneBatchErrorPrefix() const = 0;
    virtual std::string TextBatchErrorPrefix() const = 0;

    std::string NoAddressesLine(bool phoneMessages) const override;
    std::string RowErrorPrefix(bool phoneMessages) const override
    {
        return phoneMessages ? PhoneBatchErrorPrefix() : TextBatchErrorPrefix();
    }

    TDeliveryChannel Channel() const override { return TDeliveryChannel::SMS; }

    std::string FMobileNumbers;  // the number of the message being sent

private:
    TAttempt PostMessage(const std::string& Number, const std::string& MessageText);

    TActivityLog FSMSLog;  // SMS request log
    THttpClient FHTTPRequest;
    bool FPostErrorFound = false;  // an error notification during the current post
};

// The Clickatell HTTP gateway.
class TClickatell : public TBaseSMSProvider {
protected:
    TRequestParameters RequestParameters(const std::string& MessageText) const override;
    std::string GatewayError(const std::string& ResponseBody) const override;
    std::string PhoneBatchErrorPrefix() const override { return "ERROR (E804): "; }
    std::string TextBatchErrorPrefix() const override { return "ERROR (E805): "; }
};

// The SMSGlobal HTTP gateway.
class TSMSGlobal : public TBaseSMSProvider {
protected:
    TRequestParameters RequestParameters(const std::string& MessageText) const override;
    std::string GatewayError(const std::string& ResponseBody) const override;
    std::string PhoneBatchErrorPrefix() const override { return "ERROR (E802): "; }
    std::string TextBatchErrorPrefix() const override { return "ERROR (E803): "; }
};

// When a line of the body starts with `marker` (leading blanks ignored): the
// body on one line (line breaks as blanks), cut to a few hundred characters.
// Otherwise empty.
std::string GatewayRefusalText(const std::string& ResponseBody, const std::string& marker);
