// The mail account's OAuth2 tokens: a local HTTPS token endpoint (the test
// certificate as its CA) and an SMTP server that takes AUTH XOAUTH2 only with
// the token its file holds. After every test, no log, processor log or other
// file in the data folder holds the client secret, the refresh token or a token.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "common/Credentials.h"
#include "service/DeliveryOutcomes.h"
#include "service/HttpClient.h"
#include "service/email/BwEmailMessages.h"
#include "service/email/MailClientFactory.h"
#include "service/email/OAuthTokenSource.h"
#include "tests/support/HttpStub.h"
#include "tests/support/QueueRows.h"
#include "tests/support/ServiceEnvironment.h"
#include "tests/support/SmtpTestServer.h"
#include "common/TemplateFiles.h"

namespace {

// Drives mail sends and direct token requests against a stub HTTPS endpoint and a test SMTP
// server, then compares what those two recorded with the results and logs of the service. The
// fixture writes the smtp_oauth_* settings, LocalOAuthClient turns them into a client, and a token
// source posts that client's form to the stub and keeps the token it gets. Sends share one source
// across mail clients, so the fixture clears it around each test. Tests of the request itself
// build their own source and so start without a token. The stub lives as long as the suite and has
// to be reset before each test, or its counts would run on.
const std::string kUser = "ann@example.test";
// The characters + / = & change meaning in a form body unless they are escaped: a bare & would cut
// the field short and a bare + would be read as a space. A secret that arrives whole therefore
// proves the encoding.
const std::string kSecret = "s3cret~Client+Secret/=&x";
const std::string kRefreshToken = "1//refresh-token-of-ann";
const std::string kToken1 = "ya29.first-access-token";
const std::string kToken2 = "ya29.second-access-token";
const std::string kToken3 = "ya29.third-access-token";

// The token is put into the JSON text as it is, so it must not hold quotes or backslashes. The
// default life of 3600 seconds is far longer than a test runs, so a second request in a test has
// another cause than expiry, unless the test moves the clock.
TStubAnswer TokenAnswer(const std::string& token, int expiresIn = 3600)
{
    return TStubAnswer::Json(R"({"access_token":")" + token + R"(","token_type":"Bearer","expires_in":)" +
                             std::to_string(expiresIn) + "}");
}

// Builds the error form of an OAuth2 answer. Both texts go in unescaped, as in TokenAnswer, and
// the status matters because it is quoted in the expected error line.
TStubAnswer Refusal(const std::string& error, const std::string& description, int status = 401)
{
    return TStubAnswer::Json(R"({"error":")" + error + R"(","error_description":")" + description + R"("})", status);
}

// What XOAUTH2 puts on the wire for a token (RFC 7628 / the providers' form).
std::string InitialResponse(const std::string& token)
{
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
    // joined to "auth", the a would become part of the escape and the separator byte would be
    // lost.
    return Base64Encode("user=" + kUser + "\x01" "auth=Bearer " + token + "\x01\x01");
}

class OAuthTest : public ::testing::Test {
protected:
    // GoogleTest runs this once for each suite, and each class derived from this one is a suite
    // with its own certificate and stub. The order is fixed: the folder takes the certificate
    // files, and the stub is given their paths.
    static void SetUpTestSuite()
    {
        FCertFolder = std::make_unique<testsupport::TTempDir>("oauth-cert");
        FCertificate = TTestCertificate::Make(*FCertFolder);
        FEndpoint = std::make_unique<THttpStub>(FCertificate.CertFile, FCertificate.KeyFile);
    }
    // Takes down in reverse, so that the stub is gone before the folder with its certificate
    // files.
    static void TearDownTestSuite()
    {
        FEndpoint.reset();
        FCertFolder.reset();
    }

    // Gives each test the same starting settings. Tests overwrite some of them, such as the token
    // URL or the CA file, and setting them again here keeps one test's change out of the next.
    void SetUp() override
    {
        FEndpoint->Reset();
        // A token left from an earlier test would be used without a request, and the expected
        // counts at the endpoint would come out too low.
        TOAuthTokenSource::Shared().Clear();
        // The stub's certificate is its own authority, so requests to it pass verification only
        // while this setting names it.
        LocalSettings().Set("http_ca_file", FCertificate.CertFile);
        LocalSettings().Set("smtp_ca_file", FCertificate.CertFile);
        LocalSettings().Set("smtp_oauth_token_url", TokenUrl());
        LocalSettings().Set("smtp_oauth_client_id", "orvalet-client");
        LocalSettings().Set("smtp_oauth_client_secret", kSecret);
        LocalSettings().Set("smtp_oauth_scope", "https://mail.google.com/");
        SetServerToken(kToken1);
    }

    // Every file the service wrote is searched for every secret.
    void TearDown() override
    {
        TOAuthTokenSource::Shared().Clear();
        // The encoded forms are listed beside the plain ones because a search for the plain text
        // would miss them: Base64 hides the token in an XOAUTH2 response, and form encoding
        // changes the secret's special characters.
        const std::vector<std::string> secrets = {kSecret,        kRefreshToken,  kToken1,
                                                  kToken2,        kToken3,        InitialResponse(kToken1),
                                                  InitialResponse(kToken2), FormUrlEncode(kSecret)};
        for (const auto& entry : std::filesystem::recursive_directory_iterator(FEnvironment.Root().Path())) {
            // The server's token file lies in the searched folder and holds a token on purpose, so
            // it is left out.
            if (!entry.is_regular_file() || entry.path().string() == FTokenFile)
                continue;
            const std::string text = testsupport::ReadFile(entry.path());
            for (const auto& secret : secrets)
                EXPECT_EQ(text.find(secret), std::string::npos) << entry.path() << " holds " << secret;
        }
    }

    // Takes the address from the running stub, so it can be called only between SetUpTestSuite and
    // TearDownTestSuite.
    static std::string TokenUrl() { return FEndpoint->Url("/token", "https"); }

    // The token the SMTP server takes from now on.
    void SetServerToken(const std::string& token) const { testsupport::WriteFile(FTokenFile, token); }

    // The server gets the user and the path of the token file, not the token, which lets
    // SetServerToken change what is accepted while the server runs. The options point at the
    // static certificate, which outlives the server of a single test.
    TSmtpServerOptions XOAuth2Server() const
    {
        return {.Tls = "starttls", .Certificate = &FCertificate, .XOAuth2 = kUser + ":" + FTokenFile};
    }

    // An account of the given engine with authentication method 4, as the
    // processor hands it to the factory.
    static TEmailAccountSettings Account(TEmailEngine engine, int port)
    {
        TEmailAccountSettings a;
        // Two fields with similar names: this one picks the mail engine, the next one the way to
        // log in.
        a.Authentication = static_cast<int32_t>(engine);
        a.AuthenticationMethod = kXOAuth2AuthenticationMethod;
        // Left off on purpose. Where a test still sees TLS, it comes from the use of a token
        // endpoint and not from this account setting.
        a.SSLConnection = false;
        a.SMTPServer = "127.0.0.1";
        a.SMTPPort = port;
        a.SMTPUsername = kUser;
        a.FromEmailAddress = "reception@example.test";
        return a;
    }

    // Makes a new client for each message, so anything that carries over from one send to the next
    // is kept outside the client. A failed send is read from the returned client's
    // ProcessingSuccessful and SessionResult.
    std::unique_ptr<TMailClient> SendOne(const TEmailAccountSettings& account)
    {
        std::unique_ptr<TMailClient> client = CreateMailClient(account);
        client->LogActive = true;
        // The client logs into the service's activity log, which is where the tests look for its
        // lines and where TearDown searches for secrets.
        client->LogFilename = Global.ActivityLogFilename;
        client->SendTo = "bob@example.test";
        client->Subject = "Call from Carol";
        client->SetBody({"Please call Carol."});
        client->SendEmail();
        return client;
    }

    TServiceEnvironment FEnvironment;
    // Initialised from FEnvironment, so it must stay declared after it; members are built in the
    // order of their declaration.
    const std::string FTokenFile = FEnvironment.Root() / "server-token";
    static inline std::unique_ptr<testsupport::TTempDir> FCertFolder;
    static inline TTestCertificate FCertificate;
    // Static because SetUpTestSuite fills it before a fixture object exists.
    static inline std::unique_ptr<THttpStub> FEndpoint;
};

// ---- The token's life -------------------------------------------------------

class OAuthEngines : public OAuthTest, public ::testing::WithParamInterface<TEmailEngine> {};

TEST_P(OAuthEngines, TheFirstMessageFetchesATokenAndLaterOnesReuseIt)
{
    TSmtpTestServer server(XOAuth2Server());
    // A single argument is the answer to every request. A second fetch would succeed too, so the
    // request count below is what shows that the token was reused.
    FEndpoint->SetAnswers(TokenAnswer(kToken1));

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(SendOne(Account(GetParam(), server.Port()))->ProcessingSuccessful) << FEnvironment.ActivityLog();

    EXPECT_EQ(FEndpoint->Count(), 1) << "one token serves every message until it expires";
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 3u);
    for (const auto& mail : mails) {
        // Compares the whole object, so the login name and the mechanism must both match for each
        // engine.
        EXPECT_EQ(mail["auth"], (nlohmann::json{{"login", kUser}, {"mechanism", "XOAUTH2"}}));
        EXPECT_TRUE(mail["tls"].get<bool>()) << "a bearer token goes out encrypted only, whatever the engine";
    }
    const auto attempts = server.XOAuth2Attempts();
    ASSERT_EQ(attempts.size(), 3u);
    for (const auto& attempt : attempts)
        EXPECT_EQ(attempt["token"], kToken1);
}

INSTANTIATE_TEST_SUITE_P(EveryEngine, OAuthEngines,
                         ::testing::Values(TEmailEngine::SSLEmail, TEmailEngine::SMTPEmail, TEmailEngine::CleverEmail));

// The first send fetches token 1 and is accepted. The second presents the kept token 1, is
// refused, fetches token 2 and is accepted. That makes two requests, three login attempts and two
// messages.
TEST_F(OAuthTest, ATokenTheServerRefusesIsRenewedOnce)
{
    TSmtpTestServer server(XOAuth2Server());
    // The list is used up in order and the first argument answers whatever comes after it. A third
    // request would thus bring token 3 and show up as a different token.
    FEndpoint->SetAnswers(TokenAnswer(kToken3), {TokenAnswer(kToken1), TokenAnswer(kToken2)});
    ASSERT_TRUE(SendOne(Account(TEmailEngine::SMTPEmail, server.Port()))->ProcessingSuccessful);

    SetServerToken(kToken2);  // the server no longer takes the first token
    EXPECT_TRUE(SendOne(Account(TEmailEngine::SMTPEmail, server.Port()))->ProcessingSuccessful);

    EXPECT_EQ(FEndpoint->Count(), 2);
    const auto attempts = server.XOAuth2Attempts();
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts[1], (nlohmann::json{{"user", kUser}, {"token", kToken1}, {"accepted", false}}));
    EXPECT_EQ(attempts[2], (nlohmann::json{{"user", kUser}, {"token", kToken2}, {"accepted", true}}));
    EXPECT_EQ(server.Count(), 2u);
    EXPECT_NE(FEnvironment.ActivityLog().find(
                  "The mail server refused the access token; asking the token endpoint for a new one."),
              std::string::npos);
}

// Token 1 and token 2 are both refused, and the send ends there: two requests, two attempts, no
// message. Without this limit a server that refuses every token would keep the send going round.
TEST_F(OAuthTest, ASecondRefusalEndsTheSendAsATemporaryFailure)
{
    TSmtpTestServer server(XOAuth2Server());
    SetServerToken("a token the endpoint never gives");
    FEndpoint->SetAnswers(TokenAnswer(kToken3), {TokenAnswer(kToken1), TokenAnswer(kToken2)});

    auto client = SendOne(Account(TEmailEngine::CleverEmail, server.Port()));

    EXPECT_FALSE(client->ProcessingSuccessful);
    EXPECT_EQ(FEndpoint->Count(), 2) << "one new token, not more";
    EXPECT_EQ(server.XOAuth2Attempts().size(), 2u);
    EXPECT_EQ(server.Count(), 0u);
    // Turns the session's result into one outcome per recipient. A refused login says nothing
    // against the recipient, so it must come out as temporary.
    const auto attempts = RecipientAttempts({"bob@example.test"}, client->SessionResult);
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].Outcome, TDeliveryOutcome::TemporaryFailure);
}

TEST_F(OAuthTest, ATokenIsRenewedAMinuteBeforeItExpires)
{
    TWallTime now = std::chrono::system_clock::now();
    // The clock reads now through a reference, so moving the variable moves the time for the token
    // source. The variable is declared first and therefore outlives the override.
    TWallClockOverride clock([&now] { return now; });
    FEndpoint->SetAnswers(TokenAnswer(kToken2), {TokenAnswer(kToken1, 3600)});
    const TOAuthClient client = *LocalOAuthClient(kXOAuth2AuthenticationMethod);
    // A source of its own begins without a token, so the first call fetches one and its life
    // counts from the overridden time.
    TOAuthTokenSource source;

    EXPECT_EQ(source.AccessToken(client), kToken1);
    // At 3539 seconds there are 61 left, more than the minute's margin, and the kept token is
    // given out again.
    now += std::chrono::seconds(3600 - 61);
    EXPECT_EQ(source.AccessToken(client), kToken1);
    EXPECT_EQ(FEndpoint->Count(), 1);
    // At 3541 seconds there are 59 left, inside the margin, so the next call asks the endpoint
    // although token 1 has not yet expired.
    now += std::chrono::seconds(2);
    EXPECT_EQ(source.AccessToken(client), kToken2);
    EXPECT_EQ(FEndpoint->Count(), 2);
}

// A kept token belongs to the client it was asked for. Changing nothing but the scope is enough
// for the same source to make a new request; otherwise a token could be used for a scope it was
// not granted for.
TEST_F(OAuthTest, AnotherClientGetsATokenOfItsOwn)
{
    FEndpoint->SetAnswers(TokenAnswer(kToken2), {TokenAnswer(kToken1)});
    TOAuthClient client = *LocalOAuthClient(kXOAuth2AuthenticationMethod);
    TOAuthTokenSource source;
    EXPECT_EQ(source.AccessToken(client), kToken1);
    client.Scope = "https://outlook.office365.com/.default";
    EXPECT_EQ(source.AccessToken(client), kToken2);
}

// ---- The request ------------------------------------------------------------

struct TGrantCase {
    const char* name;
    // Decides the grant: the cases that carry a refresh token expect grant_type refresh_token, the
    // one without it expects client_credentials.
    std::string refreshToken;
    bool enciphered;  // the settings file holds the refresh token enciphered
    std::string scope;
    // The complete decoded form. It is compared as a whole, so a field too many fails the test
    // just as a missing one does.
    std::map<std::string, std::string> fields;
};

class OAuthGrants : public OAuthTest, public ::testing::WithParamInterface<TGrantCase> {};

// RFC 6749 4.4.2 (client credentials) and 6 (refresh), the client's
// credentials in the body (2.3.1), form-encoded, POSTed.
TEST_P(OAuthGrants, TheRequestBodyIsTheGrantsForm)
{
    const TGrantCase& c = GetParam();
    // The prefix marks a stored value as enciphered. The expected form holds the plain refresh
    // token either way, so the value must be deciphered before it is sent.
    LocalSettings().Set("smtp_oauth_refresh_token", c.enciphered ? std::string(kEncipheredPrefix) +
                                                                       EncipherCredential(c.refreshToken)
                                                                 : c.refreshToken);
    LocalSettings().Set("smtp_oauth_scope", c.scope);
    // Stored enciphered in each case, while the expected client_secret is the plain one.
    LocalSettings().Set("smtp_oauth_client_secret", std::string(kEncipheredPrefix) + EncipherCredential(kSecret));
    FEndpoint->SetAnswers(TokenAnswer(kToken1));

    EXPECT_EQ(TOAuthTokenSource().AccessToken(*LocalOAuthClient(kXOAuth2AuthenticationMethod)), kToken1);

    const auto requests = FEndpoint->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Path, "/token");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].Header("Authorization"), "");
    EXPECT_EQ(FormFields(requests[0].Body), c.fields);
}

INSTANTIATE_TEST_SUITE_P(
    BothGrants, OAuthGrants,
    ::testing::Values(
        TGrantCase{"ClientCredentials", "", false, "https://outlook.office365.com/.default",
                   {{"grant_type", "client_credentials"},
                    {"scope", "https://outlook.office365.com/.default"},
                    {"client_id", "orvalet-client"},
                    {"client_secret", kSecret}}},
        TGrantCase{"RefreshToken", kRefreshToken, false, "https://mail.google.com/",
                   {{"grant_type", "refresh_token"},
                    {"refresh_token", kRefreshToken},
                    {"scope", "https://mail.google.com/"},
                    {"client_id", "orvalet-client"},
                    {"client_secret", kSecret}}},
        TGrantCase{"EncipheredRefreshTokenNoScope", kRefreshToken, true, "",
                   {{"grant_type", "refresh_token"},
                    {"refresh_token", kRefreshToken},
                    {"client_id", "orvalet-client"},
                    {"client_secret", kSecret}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Failures ---------------------------------------------------------------

TEST_F(OAuthTest, ARefusedGrantGivesTheErrorLineAndLeavesTheEntryQueued)
{
    TSmtpTestServer server(XOAuth2Server());
    // Given as the standing answer, so a repeated request would be refused the same way and only
    // the count could tell.
    FEndpoint->SetAnswers(Refusal("invalid_client", "AADSTS7000215: Invalid client secret provided."));
    TQueueRow row;
    row.AutoForwardID = 41;
    row.Addresses = "bob@example.test";
    // The message object below keeps a pointer to these rows, so they are declared first and
    // outlive it.
    TDataSet rows = PhoneQueue({row});
    TEmailPhoneMessages p;
    // Assigns just the account part of the object through its base class and leaves its other
    // members as they were.
    static_cast<TEmailAccountSettings&>(p) = Account(TEmailEngine::SSLEmail, server.Port());
    p.SetLogActive(true);
    p.TemplateFilename = FEnvironment.Root() / DefaultTemplateFileName(TTemplateKind::EmailPhone);
    SaveTemplateFile(p.TemplateFilename, DefaultTemplateLines(TTemplateKind::EmailPhone));
    p.DataSource = &rows;

    p.ProcessEmails();

    EXPECT_TRUE(p.MessageList().empty()) << "the entry stays queued";
    EXPECT_FALSE(p.ProcessingSuccessful());
    // Without a token there is nothing to log in with, so the server must not see an attempt.
    EXPECT_EQ(server.XOAuth2Attempts().size(), 0u);
    EXPECT_EQ(server.Count(), 0u);
    // The text is the token source's own error behind the E610 prefix. The same line has to reach
    // three logs and, further down, the recipient's answer.
    const std::string line = "ERROR (E610): No access token for the mail account: the token endpoint " + TokenUrl() +
                             " refused the request (HTTP 401): invalid_client - AADSTS7000215: Invalid client "
                             "secret provided.";
    EXPECT_NE(FEnvironment.ProcessorLog().find(line), std::string::npos) << FEnvironment.ProcessorLog();
    EXPECT_NE(FEnvironment.ActivityLog().find(line), std::string::npos) << FEnvironment.ActivityLog();
    EXPECT_NE(FEnvironment.ErrorLog().find(line), std::string::npos) << FEnvironment.ErrorLog();
    // A second send right after the failed cycle. It returns the same error line while the
    // endpoint's count stays at 1, so the refusal is remembered and given again without a new
    // request.
    const auto attempts = p.Send({"bob@example.test"});
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].Outcome, TDeliveryOutcome::TemporaryFailure) << "retried as a temporary SMTP failure";
    EXPECT_EQ(attempts[0].Answer, line);
    EXPECT_EQ(FEndpoint->Count(), 1) << "a failed request is not repeated at once";
}

struct TFailureCase {
    const char* name;
    TStubAnswer answer;
    std::string expected;  // after "the token endpoint <url> "
};

class OAuthFailures : public OAuthTest, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(OAuthFailures, AreClearLinesWithoutTheSecret)
{
    FEndpoint->SetAnswers(GetParam().answer);
    try {
        TOAuthTokenSource().AccessToken(*LocalOAuthClient(kXOAuth2AuthenticationMethod));
        // Without this line a call that throws nothing would let the test pass.
        ADD_FAILURE() << "no error";
    } catch (const EOAuthTokenError& e) {
        // Compares the whole message, so extra text, such as an unmasked secret, fails the test.
        EXPECT_EQ(std::string(e.what()), "the token endpoint " + TokenUrl() + " " + GetParam().expected);
    }
}

// The body decides the wording as much as the status does. An error field gives its code, followed
// by the description if there is one; a 503 without it gives the status line; a 200 that is not
// JSON reads the same as JSON without a token. In the echoed description the secret is replaced by
// ********.
INSTANTIATE_TEST_SUITE_P(
    Endpoint, OAuthFailures,
    ::testing::Values(
        TFailureCase{"RefusalWithoutDescription", TStubAnswer::Json(R"({"error":"invalid_grant"})", 400),
                     "refused the request (HTTP 400): invalid_grant"},
        TFailureCase{"DescriptionEchoingTheSecret", Refusal("invalid_client", "bad secret " + kSecret),
                     "refused the request (HTTP 401): invalid_client - bad secret ********"},
        TFailureCase{"ServerError", TStubAnswer::Text("<html>down</html>", 503),
                     "answered HTTP/1.1 503 Service Unavailable without an OAuth2 error"},
        TFailureCase{"NoAccessToken", TStubAnswer::Json(R"({"token_type":"Bearer"})"),
                     "answered HTTP 200 without an access token"},
        TFailureCase{"NotJson", TStubAnswer::Text("access_token=abc"), "answered HTTP 200 without an access token"},
        TFailureCase{"OtherTokenType", TStubAnswer::Json(R"({"access_token":"x","token_type":"mac"})"),
                     "gave a token of type \"mac\"; only Bearer tokens can be used"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OAuthTest, OnlyAVerifiedHttpsEndpointIsAsked)
{
    FEndpoint->SetAnswers(TokenAnswer(kToken1));
    // Uses a new source for each call, so neither a token nor an earlier failure can answer in
    // place of the check under test.
    auto error = [] {
        try {
            TOAuthTokenSource().AccessToken(*LocalOAuthClient(kXOAuth2AuthenticationMethod));
        } catch (const EOAuthTokenError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    LocalSettings().Set("smtp_oauth_token_url", FEndpoint->Url("/token", "http"));
    EXPECT_EQ(error(), "smtp_oauth_token_url (" + FEndpoint->Url("/token", "http") +
                           ") is not an https URL; a token is only asked for over verified TLS");
    LocalSettings().Set("smtp_oauth_token_url", TokenUrl());
    LocalSettings().Set("http_ca_file", "");  // the test CA is not trusted
    // A find from position 0 that returns 0 is a test for the start of the text. The rest is the
    // reason for the failed connection and is left open.
    EXPECT_EQ(error().rfind("the token endpoint " + TokenUrl() + " could not be asked: ", 0), 0u) << error();
    // Covers both attempts: the plain URL is turned down before a request, and the unverified
    // connection ends before one is made, so the client's credentials were not sent.
    EXPECT_EQ(FEndpoint->Count(), 0);
}

TEST_F(OAuthTest, ASecretThatDoesNotDecipherIsAnErrorLine)
{
    TSmtpTestServer server(XOAuth2Server());
    // Carries the prefix but was not made by EncipherCredential, so deciphering fails and the
    // value must not be used as a plain secret instead.
    LocalSettings().Set("smtp_oauth_client_secret", std::string(kEncipheredPrefix) + "bm73NREdT0dnrYAeHMO=");

    auto client = SendOne(Account(TEmailEngine::SMTPEmail, server.Port()));

    EXPECT_FALSE(client->ProcessingSuccessful);
    // The failure comes before the endpoint is asked. The log line names the setting and the key
    // setting, which tells the operator where to look.
    EXPECT_EQ(FEndpoint->Count(), 0);
    EXPECT_NE(FEnvironment.ActivityLog().find("ERROR (E610): No access token for the mail account: "
                                              "smtp_oauth_client_secret cannot be deciphered under credential_key: "),
              std::string::npos)
        << FEnvironment.ActivityLog();
}

// ---- Without a token endpoint -------------------------------------------------

TEST_F(OAuthTest, WithoutATokenUrlXOAuth2TakesThePasswordAsTheToken)
{
    TSmtpTestServer server(XOAuth2Server());
    LocalSettings().Set("smtp_oauth_token_url", "");
    SetServerToken("a pasted token");
    TEmailAccountSettings account = Account(TEmailEngine::SMTPEmail, server.Port());
    // The same text as in the server's token file. The login can succeed only if the password
    // itself is presented as the token.
    account.SMTPPassword = "a pasted token";

    EXPECT_TRUE(SendOne(account)->ProcessingSuccessful) << FEnvironment.ActivityLog();

    EXPECT_EQ(FEndpoint->Count(), 0);
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_FALSE(server.Messages()[0]["tls"].get<bool>()) << "engine 1 speaks plain SMTP, as before";
}

// The token URL is set here, yet methods other than XOAUTH2 get no client. Callers must therefore
// test the optional before they use it.
TEST_F(OAuthTest, OtherMethodsIgnoreTheTokenEndpoint)
{
    for (int32_t method : {0, 1, 2, 3, 5})
        EXPECT_FALSE(LocalOAuthClient(method).has_value()) << method;
    EXPECT_TRUE(LocalOAuthClient(kXOAuth2AuthenticationMethod).has_value());
}

}  // namespace
