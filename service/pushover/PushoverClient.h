#pragma once
// Our Pushover push client: fills one notification, posts it to the Pushover
// message API (local setting pushover_api_url) and reads the JSON answer.
#include <string>

#include "service/HttpClient.h"

// A notification that cannot be sent as it stands (no user key, no application key).
class EPushoverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One notification. Priority, sound, link and time stamp are not offered:
// Pushover's defaults apply.
struct TPushOverMessage {
    std::string Title;
    std::string Message;
    std::string Device;
    std::string User;
};

class TPushoverClient {
public:
    // The API URL is the local setting pushover_api_url at construction.
    TPushoverClient();

    // The notification that PushMessage sends when called with it.
    TPushOverMessage PushOverMessage;
    // The application's API token.
    std::string ApplicationKey;
    std::string ApiURL;

    // Sends one notification. True when Pushover accepted it; false when it
    // refused it or answered with something other than its JSON reply, with
    // the reason in LastError. Throws (EHttpError, EPushoverError) when the
    // user key or the application key is empty or the request fails on the way.
    bool PushMessage(const TPushOverMessage& AMessage);

    // Empty after an accepted notification; otherwise why it was refused.
    const std::string& LastError() const { return FLastError; }
    // The "request" id of Pushover's last answer (empty when it had none).
    const std::string& RequestID() const { return FRequestID; }
    // Whether the last answer was Pushover's JSON reply.
    bool AnsweredWithJson() const { return FAnsweredWithJson; }
    // The HTTP status of the last answer, and one of its headers.
    int StatusCode() const { return FHttp.StatusCode(); }
    const std::string& StatusLine() const { return FHttp.StatusLine(); }
    const std::string& ResponseBody() const { return FHttp.ResponseBody(); }
    std::string ResponseHeader(const std::string& name) const { return FHttp.ResponseHeader(name); }

    // The form body of one notification (what PushMessage posts).
    std::string BuildRequestBody(const TPushOverMessage& AMessage) const;

    // Limits of the message API, in characters.
    static constexpr std::size_t MaxMessageLength = 500;
    static constexpr std::size_t MaxTitleLength = 50;

private:
    void ReadAnswer(int status, const std::string& body);

    THttpClient FHttp;
    std::string FLastError;
    std::string FRequestID;
    bool FAnsweredWithJson = false;
};
