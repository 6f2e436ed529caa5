#pragma once
// Access tokens for the mail account's OAuth2 client (RFC 6749): fetched from
// the token endpoint of the local settings with the refresh-token grant (a
// refresh token is set) or the client-credentials grant (none is), kept in
// memory until a minute before they expire, and dropped when the mail server
// refuses one. Nothing here writes a log: a failure comes back as an
// EOAuthTokenError whose text names the endpoint and its answer (its `error`
// and `error_description`), never the secret, the refresh token or a token.
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/WallClock.h"
#include "service/InstallationSettings.h"

class EOAuthTokenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The OAuth2 client of the mail account, as the local settings give it.
struct TOAuthClient {
    std::string TokenUrl;      // smtp_oauth_token_url; only https is asked
    std::string ClientId;      // smtp_oauth_client_id
    std::string ClientSecret;  // smtp_oauth_client_secret, deciphered
    std::string RefreshToken;  // smtp_oauth_refresh_token, deciphered; empty: client credentials
    std::string Scope;         // smtp_oauth_scope; empty: none asked for

    bool operator==(const TOAuthClient&) const = default;
};

// The client of the local settings when an account of the given
// authentication method takes its token from an endpoint (method 4 and a
// token URL set); nullopt otherwise. Throws EOAuthTokenError when a secret
// cannot be deciphered.
std::optional<TOAuthClient> LocalOAuthClient(int32_t authenticationMethod);

// The form body of the token request: grant_type and refresh_token (RFC 6749
// section 6) or grant_type alone (section 4.4.2), the scope when one is set,
// and the client's credentials in the body (section 2.3.1), as Microsoft and
// Google document it.
std::string TokenRequestBody(const TOAuthClient& client);

class TOAuthTokenSource {
public:
    // The process's one source, shared by every mail client (and every
    // thread that sends).
    static TOAuthTokenSource& Shared();

    // A token that stays valid for a minute at least: the one kept for this
    // client, or a new one from its endpoint. Throws EOAuthTokenError. A
    // failed request is not repeated for the same client within
    // kFailureHoldSeconds: the same error comes back at once.
    std::string AccessToken(const TOAuthClient& client);

    // The mail server refused this token: it is not handed out again.
    void Refused(const std::string& token);

    // Forgets every token and failure (tests).
    void Clear();

    static constexpr int kExpiryMarginSeconds = 60;
    // Kept this long when the endpoint does not say (expires_in is optional).
    static constexpr int kDefaultLifetimeSeconds = 3600;
    static constexpr int kFailureHoldSeconds = 30;

private:
    std::string Fetch(const TOAuthClient& client);

    std::mutex FLock;
    std::optional<TOAuthClient> FClient;  // whose token or failure is kept
    std::string FToken;
    TWallTime FRenewAt{};
    std::string FFailure;
    TWallTime FFailureUntil{};
};
