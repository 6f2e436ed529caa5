/*
 * Turns the local OAuth2 settings into a bearer token for the mail login and remembers the
 * outcome. LocalOAuthClient builds the client, and AccessToken answers from the kept token or the
 * kept failure before it lets Fetch go to the network. Fetch checks the settings, posts the
 * TokenRequestBody form, reads the JSON answer and stores the token with its renewal time. A
 * single mutex guards that state and stays locked during the request, so threads that need a token
 * at the same moment wait for one request and share its result.
 */
#include "service/email/OAuthTokenSource.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <nlohmann/json.hpp>

#include "common/BwActivityLogs.h"
#include "common/Credentials.h"
#include "common/LocalSettings.h"
#include "service/HttpClient.h"

namespace {

// Longest text of the endpoint's that an error line quotes.
constexpr std::size_t kMaxQuoted = 300;

bool StartsWithHttps(const std::string& url)
{
    const std::string scheme = "https://";
    return url.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Text of the endpoint's as an error line may quote it: the client's secrets
// masked wherever an endpoint echoes them, control characters escaped, cut short.
std::string Quoted(std::string text, const TOAuthClient& client)
{
    for (const std::string* secret : {&client.ClientSecret, &client.RefreshToken}) {
        // An empty string is found at every position, so masking it would insert asterisks without
        // end.
        if (secret->empty())
            continue;
        // The search resumes 8 characters on, just behind the mask it wrote. Starting at the same
        // place would loop for ever on a secret that itself consists of asterisks.
        for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 8))
            text.replace(at, secret->size(), "********");
    }
    // Shortening comes last: a secret cut in half at the limit, or changed by escaping, would no
    // longer match the search above.
    return EscapeAndShorten(text, kMaxQuoted);
}

std::string JsonText(const nlohmann::json& object, const char* name)
{
    // On a null value find gives end(), so the result of ParsedAnswer can be passed in without a
    // check. A missing field and one that is not a string both read as empty.
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The endpoint's answer as a JSON object; a discarded (null) value when it is none.
nlohmann::json ParsedAnswer(const std::string& body)
{
    // The false turns parse exceptions off, so an HTML error page becomes a discarded value
    // instead of an exception that callers of Fetch do not expect.
    nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    return answer.is_object() ? answer : nlohmann::json();
}

// RFC 6749 section 5.2: "error" and, when given, "error_description".
std::string RefusalText(const nlohmann::json& answer, const TOAuthClient& client)
{
    std::string text = Quoted(JsonText(answer, "error"), client);
    const std::string description = JsonText(answer, "error_description");
    if (!description.empty())
        text += " - " + Quoted(description, client);
    return text;
}

}  // namespace

std::optional<TOAuthClient> LocalOAuthClient(int32_t authenticationMethod)
{
    const TLocalSettings& s = LocalSettings();
    if (authenticationMethod != kXOAuth2AuthenticationMethod || s.Text("smtp_oauth_token_url").empty())
        return std::nullopt;
    try {
        return TOAuthClient{.TokenUrl = s.Text("smtp_oauth_token_url"),
                            .ClientId = s.Text("smtp_oauth_client_id"),
                            .ClientSecret = LocalSecret("smtp_oauth_client_secret"),
                            .RefreshToken = LocalSecret("smtp_oauth_refresh_token"),
                            .Scope = s.Text("smtp_oauth_scope")};
    } catch (const ECredentialError& e) {
        // Rethrown as the type the token request also uses, so one handler covers both steps.
        throw EOAuthTokenError(e.what());
    }
}

std::string TokenRequestBody(const TOAuthClient& client)
{
    std::string body;
    // Joins the pairs with "&" and encodes the values but not the names, which are fixed literals.
    // With no refresh token, no secret and the scope "a", the body is
    // grant_type=client_credentials&scope=a&client_id=... in that order.
    auto add = [&body](const char* name, const std::string& value) {
        body += (body.empty() ? "" : "&") + std::string(name) + "=" + FormUrlEncode(value);
    };
    if (client.RefreshToken.empty()) {
        add("grant_type", "client_credentials");
    } else {
        add("grant_type", "refresh_token");
        add("refresh_token", client.RefreshToken);
    }
    if (!client.Scope.empty())
        add("scope", client.Scope);
    add("client_id", client.ClientId);
    if (!client.ClientSecret.empty())
        add("client_secret", client.ClientSecret);
    return body;
}

TOAuthTokenSource& TOAuthTokenSource::Shared()
{
    static TOAuthTokenSource source;
    return source;
}

// A kept token is tried first, then a kept failure, and only then the endpoint.
std::string TOAuthTokenSource::AccessToken(const TOAuthClient& client)
{
    std::lock_guard lock(FLock);
    const TWallTime now = WallClockNow();
    // A change in a single field, such as a new secret, makes this another client, whose
    // predecessor's token and failure must not be used. An empty FClient also compares unequal, so
    // the first call stores the client here.
    if (FClient != client) {
        FClient = client;
        FToken.clear();
        FFailure.clear();
    }
    if (!FToken.empty() && now < FRenewAt)
        return FToken;
    if (!FFailure.empty() && now < FFailureUntil)
        throw EOAuthTokenError(FFailure);
    FToken.clear();
    FFailure.clear();
    try {
        return Fetch(client);
    } catch (const EOAuthTokenError& e) {
        // Kept as text, so that calls during the hold time can throw an equal error without a
        // request.
        FFailure = e.what();
        FFailureUntil = now + std::chrono::seconds(kFailureHoldSeconds);
        throw;
    }
}

void TOAuthTokenSource::Refused(const std::string& token)
{
    std::lock_guard lock(FLock);
    // Another thread may have fetched a newer token while the server was refusing this one. The
    // comparison keeps a late refusal from discarding that newer token.
    if (token == FToken)
        FToken.clear();
}

void TOAuthTokenSource::Clear()
{
    std::lock_guard lock(FLock);
    FClient.reset();
    FToken.clear();
    FFailure.clear();
}

// Runs with FLock held by AccessToken; calling Refused or Clear from here would deadlock, as the
// mutex is not recursive. FToken and FRenewAt are set only after every check has passed, so a
// throw leaves no half-accepted token.
std::string TOAuthTokenSource::Fetch(const TOAuthClient& client)
{
    const std::string endpoint = "the token endpoint " + EscapeAndShorten(client.TokenUrl, kMaxQuoted);
    if (!StartsWithHttps(client.TokenUrl))
        throw EOAuthTokenError("smtp_oauth_token_url (" + EscapeAndShorten(client.TokenUrl, kMaxQuoted) +
                               ") is not an https URL; a token is only asked for over verified TLS");
    if (client.ClientId.empty())
        throw EOAuthTokenError("smtp_oauth_client_id is not set");

    THttpClient http;
    http.ContentType = THttpClient::FormContentType;
    http.PostData = TokenRequestBody(client);
    int status = 0;
    try {
        status = http.PostForStatus(client.TokenUrl);
    } catch (const EHttpError& e) {
        // The transport's message goes through Quoted as well, in case it repeats part of the
        // request or the answer.
        throw EOAuthTokenError(endpoint + " could not be asked: " + Quoted(e.what(), client));
    }
    const nlohmann::json answer = ParsedAnswer(http.ResponseBody());
    const std::string statusText = "HTTP " + std::to_string(status);
    if (status < 200 || status > 299) {
        // An "error" field tells a refusal by the OAuth2 endpoint from a failure without one, such
        // as a proxy's error page, for which the status line is quoted instead.
        if (!JsonText(answer, "error").empty())
            throw EOAuthTokenError(endpoint + " refused the request (" + statusText + "): " +
                                   RefusalText(answer, client));
        throw EOAuthTokenError(endpoint + " answered " + Quoted(http.StatusLine(), client) +
                               " without an OAuth2 error");
    }
    const std::string token = JsonText(answer, "access_token");
    // Also reached when a 2xx body is not a JSON object, because the answer is then null.
    if (token.empty())
        throw EOAuthTokenError(endpoint + " answered " + statusText + " without an access token");
    const std::string type = JsonText(answer, "token_type");
    // A missing token_type is accepted; only a stated type other than Bearer is turned down.
    if (!type.empty() && !EqualsIgnoringCase(type, "Bearer"))
        throw EOAuthTokenError(endpoint + " gave a token of type \"" + Quoted(type, client) +
                               "\"; only Bearer tokens can be used");
    long long lifetime = kDefaultLifetimeSeconds;
    if (auto it = answer.find("expires_in"); it != answer.end() && it->is_number())
        lifetime = it->get<long long>();
    else if (it != answer.end() && it->is_string())  // some endpoints quote the number
        lifetime = std::atoll(it->get<std::string>().c_str());
    FToken = token;
    // With expires_in 3600 the token is renewed after 3540 seconds. With 30 the difference is
    // negative and becomes 0: this caller still gets the token, but the next call fetches again.
    // Quoted text that is no number reads as 0 and ends the same way.
    FRenewAt = WallClockNow() + std::chrono::seconds(std::max(0LL, lifetime - kExpiryMarginSeconds));
    return token;
}
