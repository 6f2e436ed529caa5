/*
 * Builds the form body of one notification, posts it and boils the answer down to an error text, a
 * request ID and a flag for genuine JSON. PushMessage clears these three, checks the keys, posts,
 * and lets ReadAnswer fill them in; an empty FLastError is what counts as success. They describe
 * the latest call only, so callers read them before pushing again.
 */
#include "service/pushover/PushoverClient.h"

#include <nlohmann/json.hpp>

#include "common/LocalSettings.h"
#include "service/ShortMessageTemplates.h"

namespace {

// A short, single-line excerpt of an unexpected answer for LastError.
std::string Excerpt(const std::string& body)
{
    std::string text = Utf8Prefix(body, 200);
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    // Line breaks were replaced one for one, so a smaller size still means the text was cut. An
    // ASCII body of 250 characters gives its first 200 and the dots.
    if (text.size() < body.size())
        text += "...";
    return text.empty() ? "(empty)" : text;
}

// Pushover's "status": 1 or 0, as a number (or, leniently, as text).
bool ReadStatus(const nlohmann::json& answer, int& status)
{
    // Leaves status untouched when it returns false; a status of true or 1.0 is not accepted.
    auto it = answer.find("status");
    if (it == answer.end())
        return false;
    if (it->is_number_integer()) {
        status = it->get<int>();
        return true;
    }
    if (it->is_string() && (*it == "0" || *it == "1")) {
        status = it->get<std::string>() == "1" ? 1 : 0;
        return true;
    }
    return false;
}

std::string JoinErrors(const nlohmann::json& answer)
{
    auto it = answer.find("errors");
    if (it == answer.end() || !it->is_array())
        return {};
    std::string joined;
    for (const auto& e : *it) {
        if (!joined.empty())
            joined += ",";
        // Entries that are not text are added as their JSON, so ["a", 5] gives "a,5".
        joined += e.is_string() ? e.get<std::string>() : e.dump();
    }
    return joined;
}

}  // namespace

TPushoverClient::TPushoverClient() : ApiURL(LocalSettings().Text("pushover_api_url"))
{
    FHttp.ContentType = THttpClient::FormContentType;
}

std::string TPushoverClient::BuildRequestBody(const TPushOverMessage& AMessage) const
{
    std::string body = "token=" + FormUrlEncode(ApplicationKey);
    body += "&user=" + FormUrlEncode(AMessage.User);
    // Cut before encoding, so the limit counts the text itself and no percent escape is split.
    body += "&message=" + FormUrlEncode(Utf8Prefix(AMessage.Message, MaxMessageLength));
    if (!AMessage.Title.empty())
        body += "&title=" + FormUrlEncode(Utf8Prefix(AMessage.Title, MaxTitleLength));
    if (!AMessage.Device.empty())
        body += "&device=" + FormUrlEncode(AMessage.Device);
    return body;
}

bool TPushoverClient::PushMessage(const TPushOverMessage& AMessage)
{
    // Cleared before the checks that throw, so a failed call does not leave the previous reason or
    // request ID behind.
    FLastError.clear();
    FRequestID.clear();
    FAnsweredWithJson = false;
    if (AMessage.User.empty())
        throw EPushoverError("No valid user specified");
    if (ApplicationKey.empty())
        throw EPushoverError("No valid application key specified");
    FHttp.PostData = BuildRequestBody(AMessage);
    int status = FHttp.PostForStatus(ApiURL);
    ReadAnswer(status, FHttp.ResponseBody());
    return FLastError.empty();
}

void TPushoverClient::ReadAnswer(int status, const std::string& body)
{
    const std::string where = " (HTTP " + std::to_string(status) + ")";
    // With false as the last argument, bad JSON gives a discarded value instead of an exception;
    // is_object is then false and the answer counts as unexpected.
    nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    int pushStatus = 0;
    FAnsweredWithJson = answer.is_object() && ReadStatus(answer, pushStatus);
    if (!FAnsweredWithJson) {
        FLastError = "Pushover gave an unexpected answer" + where + ": " + Excerpt(body);
        return;
    }
    auto request = answer.find("request");
    if (request != answer.end() && request->is_string())
        FRequestID = request->get<std::string>();
    // Both signs are needed: status 1 under HTTP 500 still ends up with an error text.
    if (pushStatus == 1 && status >= 200 && status <= 299)
        return;
    FLastError = JoinErrors(answer);
    if (FLastError.empty())
        FLastError = "Pushover refused the notification without giving a reason" + where;
}
