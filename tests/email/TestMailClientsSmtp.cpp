// The three mail clients against a real SMTP server on 127.0.0.1.
#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "tests/email/NamedCases.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>

#include "service/email/CleverEmail.h"
#include "tests/support/ServiceEnvironment.h"
#include "tests/support/SmtpTestServer.h"
#include "service/email/MailClientFactory.h"
#include "service/email/SMTPEmail.h"
#include "service/email/SSLEmail.h"
#include "service/email/MailMessageBuilder.h"
#include "service/email/SmtpGreeting.h"

namespace {

using TEngine = TEmailEngine;
constexpr TEngine SSL = TEmailEngine::SSLEmail;
constexpr TEngine IPWorks = TEmailEngine::SMTPEmail;
constexpr TEngine Clever = TEmailEngine::CleverEmail;

// A client of the given engine, filled the way the processor fills it.
std::unique_ptr<TMailClient> MakeClient(TEngine engine, int port, const std::string& to = "ann@example.test")
{
    // The same two lines that the TSSLEmail branch sets as a list in Body, so one expected body
    // serves all three engines.
    const std::string body = "Hello Ann,\r\nBob called.\r\n";
    std::unique_ptr<TMailClient> client;
    if (engine == SSL) {
        auto c = std::make_unique<TSSLEmail>();
        c->SMTPServer = "127.0.0.1";
        c->SMTPPort = port;
        // Plain by default; a test that wants TLS switches it on after the client is made.
        c->SSLConnection = false;
        c->SenderEmail = "reception@example.test";
        c->SenderName = "Reception";
        c->Body = {"Hello Ann,", "Bob called."};
        client = std::move(c);
    } else if (engine == IPWorks) {
        auto c = std::make_unique<TSMTPEmail>();
        c->MailServer = "127.0.0.1";
        c->MailPort = port;
        c->Sender = "reception@example.test";
        c->MessageText = body;
        client = std::move(c);
    } else {
        auto c = std::make_unique<TCleverEmail>();
        c->MailServer = "127.0.0.1";
        c->MailPort = port;
        c->SenderEmail = "reception@example.test";
        c->SenderName = "Reception";
        c->MessageText = body;
        client = std::move(c);
    }
    // These four belong to the base class, so they are set once for whichever engine was made. The
    // log file is the one the tests read back through FEnvironment.ActivityLog().
    client->LogActive = true;
    client->LogFilename = Global.ActivityLogFilename;
    client->SendTo = to;
    client->Subject = "Call from Bob";
    return client;
}

// The user and password properties differ by class (UserName and UserPassword against Username and
// Password), so the concrete type is found by dynamic_cast. A client of another type would be left
// unchanged.
void SetCredentials(TMailClient& client, const std::string& user, const std::string& password)
{
    if (auto* c = dynamic_cast<TSSLEmail*>(&client)) {
        c->UserName = user;
        c->UserPassword = password;
    } else if (auto* c = dynamic_cast<TSMTPEmail*>(&client)) {
        c->Username = user;
        c->Password = password;
    } else if (auto* c = dynamic_cast<TCleverEmail*>(&client)) {
        c->Username = user;
        c->Password = password;
    }
}

std::string LogText(const TStringList& lines)
{
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    return text;
}

// Shared fixture. The certificate is made once per test suite and kept in static members, while
// FEnvironment is an ordinary member and so is built anew for each test. Each class derived from
// this one counts as a suite of its own and gets its own certificate.
class MailClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        FCertFolder = std::make_unique<testsupport::TTempDir>("cert");
        // Needs the folder from the line above, so the two steps can't be swapped.
        FCertificate = TTestCertificate::Make(*FCertFolder);
    }
    static void TearDownTestSuite() { FCertFolder.reset(); }

    // Call it before SendEmail() in a test that expects a checked TLS session to succeed.
    // UntrustedCertificateIsRefused leaves it out on purpose.
    void TrustTestCertificate() { LocalSettings().Set("smtp_ca_file", FCertificate.CertFile); }

    TServiceEnvironment FEnvironment;
    static inline std::unique_ptr<testsupport::TTempDir> FCertFolder;
    static inline TTestCertificate FCertificate;
};

// ---- Delivery in every TLS mode ---------------------------------------------

struct DeliveryCase {
    const char* name;
    TEngine engine;
    // Mode of the test server: "plain", "starttls" or "implicit". It is set apart from the
    // client's own mode so that the two can differ, as in CleverAutomaticOnPlainServer.
    const char* serverTls;
    bool sslConnection;  // TSSLEmail
    int useTLS;          // TCleverEmail
    bool expectTls;
};

class MailClientDelivery : public MailClientTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(MailClientDelivery, DeliversOneMessage)
{
    const DeliveryCase& c = GetParam();
    TSmtpTestServer server({c.serverTls, &FCertificate});
    TrustTestCertificate();
    auto client = MakeClient(c.engine, server.Port(), "ann@example.test,bob@example.test");
    // Each cast gives null for the other engines, so a row's sslConnection and useTLS count only
    // for their own class. A TSMTPEmail row uses neither and stays plain.
    if (auto* ssl = dynamic_cast<TSSLEmail*>(client.get()))
        ssl->SSLConnection = c.sslConnection;
    if (auto* clever = dynamic_cast<TCleverEmail*>(client.get()))
        clever->AuthenticationMethods.UseTLS = c.useTLS;

    client->SendEmail();

    EXPECT_TRUE(client->ProcessingSuccessful) << FEnvironment.ActivityLog();
    auto messages = server.Messages();
    // Stops the test here if nothing arrived, since the lines below index the first message.
    ASSERT_EQ(messages.size(), 1u);
    // Taken from what the server recorded, not from the client's settings, so it shows whether the
    // session really was encrypted.
    EXPECT_EQ(messages[0]["tls"], c.expectTls);
    EXPECT_EQ(messages[0]["mail_from"], "reception@example.test");
    EXPECT_EQ(messages[0]["rcpt_tos"], nlohmann::json::array({"ann@example.test", "bob@example.test"}));
    EXPECT_EQ(messages[0]["subject"], "Call from Bob");
    // The client sends CRLF line ends; the server's record has plain line feeds.
    EXPECT_EQ(messages[0]["body"], "Hello Ann,\nBob called.\n");
    EXPECT_EQ(messages[0]["defects"].size(), 0u);
}

// TSSLEmail has no STARTTLS row because it picks that mode by port 587, which needs a server on
// that fixed port and has a test of its own below. CleverAutomaticTls and
// CleverAutomaticOnPlainServer share useTLS 1: the first must encrypt, the second must still
// deliver without TLS.
INSTANTIATE_TEST_SUITE_P(
    Modes, MailClientDelivery,
    ::testing::Values(DeliveryCase{"SSLPlain", SSL, "plain", false, 0, false},
                      DeliveryCase{"SSLImplicitTls", SSL, "implicit", true, 0, true},
                      DeliveryCase{"IPWorksPlain", IPWorks, "plain", false, 0, false},
                      DeliveryCase{"CleverPlain", Clever, "plain", false, 0, false},
                      DeliveryCase{"CleverAutomaticTls", Clever, "starttls", false, 1, true},
                      DeliveryCase{"CleverAutomaticOnPlainServer", Clever, "plain", false, 1, false},
                      DeliveryCase{"CleverStartTls", Clever, "starttls", false, 2, true},
                      DeliveryCase{"CleverImplicitTls", Clever, "implicit", false, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The submission port selects STARTTLS. Needs port 587 of 127.0.0.1 to be free
// (and the right to bind it).
TEST_F(MailClientTest, SSLEmailUsesStartTlsOnPort587)
{
    std::unique_ptr<TSmtpTestServer> server;
    try {
        server = std::make_unique<TSmtpTestServer>(TSmtpServerOptions{.Tls = "starttls", .Certificate = &FCertificate, .Port = 587});
    } catch (const std::exception&) {
        GTEST_SKIP() << "port 587 of 127.0.0.1 is not available";
    }
    TrustTestCertificate();
    auto client = MakeClient(SSL, 587);
    static_cast<TSSLEmail&>(*client).SSLConnection = true;
    client->SendEmail();
    EXPECT_TRUE(client->ProcessingSuccessful) << FEnvironment.ActivityLog();
    ASSERT_EQ(server->Messages().size(), 1u);
    EXPECT_TRUE(server->Messages()[0]["tls"]);
    EXPECT_NE(LogText(client->Log).find("250-STARTTLS"), std::string::npos) << "the greeting before STARTTLS";
}

// ---- Authentication ---------------------------------------------------------

struct AuthCase {
    // One login attempt against a server that accepts a single account. The method counts only for
    // TSMTPEmail; the rows of the other engines carry 0.
    const char* name;
    TEngine engine;
    int method;  // TSMTPEmail
    std::string user;
    std::string password;
    bool delivered;
    const char* mechanism;  // expected, or "" for any
};

class MailClientAuth : public MailClientTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(MailClientAuth, AuthenticatesAsConfigured)
{
    const AuthCase& c = GetParam();
    TSmtpTestServer server({.Auth = "clerk:s3cret!", .AuthRequired = true});
    auto client = MakeClient(c.engine, server.Port());
    SetCredentials(*client, c.user, c.password);
    if (auto* ip = dynamic_cast<TSMTPEmail*>(client.get()))
        ip->AuthenticationMethod = c.method;

    client->SendEmail();

    EXPECT_EQ(client->ProcessingSuccessful, c.delivered) << FEnvironment.ActivityLog();
    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
        EXPECT_EQ(messages[0]["auth"]["login"], "clerk");
        if (*c.mechanism) {
            EXPECT_EQ(messages[0]["auth"]["mechanism"], c.mechanism);
        }
    }
    EXPECT_EQ(FEnvironment.ActivityLog().find("s3cret!"), std::string::npos) << "password written to a log";
    EXPECT_EQ(LogText(client->Log).find("s3cret!"), std::string::npos);
}

// Method 1 must really log in by CRAM-MD5, and 7 falls back to user and password and still
// delivers. Method 2 selects NTLM, which this server doesn't offer: the client has to fail rather
// than switch to another mechanism, though the credentials are right.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailClientAuth,
    ::testing::Values(AuthCase{"SSLWithUser", SSL, 0, "clerk", "s3cret!", true, ""},
                      AuthCase{"SSLWithoutCredentialsIsRefused", SSL, 0, "", "", false, ""},
                      AuthCase{"SSLWrongPassword", SSL, 0, "clerk", "wrong", false, ""},
                      AuthCase{"IPWorksUserPassword", IPWorks, 0, "clerk", "s3cret!", true, ""},
                      AuthCase{"IPWorksCramMd5", IPWorks, 1, "clerk", "s3cret!", true, "CRAM-MD5"},
                      AuthCase{"IPWorksUnknownMethodUsesUserPassword", IPWorks, 7, "clerk", "s3cret!", true, ""},
                      AuthCase{"IPWorksMechanismNotOffered", IPWorks, 2, "clerk", "s3cret!", false, ""},
                      AuthCase{"CleverWithUser", Clever, 0, "clerk", "s3cret!", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailClientTest, UserPasswordMethodUsesLoginOrPlain)
{
    TSmtpTestServer server({.Auth = "clerk:pw", .AuthRequired = true});
    auto client = MakeClient(IPWorks, server.Port());
    SetCredentials(*client, "clerk", "pw");
    client->SendEmail();
    ASSERT_EQ(server.Messages().size(), 1u);
    // The server's record names the mechanism in use. Method 0 allows both names, so either one is
    // correct.
    std::string mechanism = server.Messages()[0]["auth"]["mechanism"];
    EXPECT_TRUE(mechanism == "LOGIN" || mechanism == "PLAIN") << mechanism;
}

// ---- Failures ---------------------------------------------------------------

class MailClientFailure : public MailClientTest, public ::testing::WithParamInterface<TEngine> {};

TEST_P(MailClientFailure, RefusedConnectionIsReportedNotThrown)
{
    auto client = MakeClient(GetParam(), testsupport::UnusedPort());
    EXPECT_NO_THROW(client->SendEmail());
    EXPECT_FALSE(client->ProcessingSuccessful);
    std::string activity = FEnvironment.ActivityLog();
    EXPECT_NE(activity.find("Couldn't connect to server"), std::string::npos) << activity;
    if (GetParam() == SSL)
        EXPECT_NE(activity.find(" - An error occurred when sending the email.  "), std::string::npos);
    else
        EXPECT_NE(LogText(client->Log).find("Couldn't connect to server"), std::string::npos) << LogText(client->Log);
}

// One accepted recipient is enough for success. The refusal isn't lost, though: SessionResult
// keeps a reply for each recipient in the order given, so index 1 is the rejected address with its
// code 550.
TEST_P(MailClientFailure, ARejectedRecipientDoesNotStopTheOthers)
{
    TSmtpTestServer server({.Reject = {"gone@example.test"}});
    auto client = MakeClient(GetParam(), server.Port(), "ann@example.test,gone@example.test");
    client->SendEmail();
    EXPECT_TRUE(client->ProcessingSuccessful) << "the message went to ann";
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["rcpt_tos"], nlohmann::json({"ann@example.test"}));
    const auto& replies = client->SessionResult.RecipientReplies;
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].Recipient, "gone@example.test");
    EXPECT_EQ(replies[1].Reply.Code, 550);
}

// With no recipient left there is nothing to deliver, so the client must report failure, and the
// server's 550 has to appear in the log.
TEST_P(MailClientFailure, AMessageWhoseEveryRecipientIsRejectedFails)
{
    TSmtpTestServer server({.Reject = {"gone@example.test"}});
    auto client = MakeClient(GetParam(), server.Port(), "gone@example.test");
    client->SendEmail();
    EXPECT_FALSE(client->ProcessingSuccessful);
    EXPECT_TRUE(server.Messages().empty());
    EXPECT_NE(FEnvironment.ActivityLog().find("550"), std::string::npos) << FEnvironment.ActivityLog();
}

TEST_P(MailClientFailure, RefusedAddressThrowsBeforeConnecting)
{
    TSmtpTestServer server;
    // Pasted into a RCPT command, this text would close the address early and add a second
    // recipient on a line of its own. Unlike a refused connection, a bad address leaves
    // SendEmail() as an exception, so callers must be ready for both.
    auto client = MakeClient(GetParam(), server.Port(), "ann@example.test>\r\nRCPT TO:<evil@example.test");
    EXPECT_THROW(client->SendEmail(), EMailMessageError);
    EXPECT_TRUE(server.Messages().empty());
}

// The whole session is bounded once by smtp_timeout, the QUIT that follows a
// stalled reply included. The figure is printed; the bound checked is generous.
TEST_P(MailClientFailure, StalledSessionEndsWithinItsTimeout)
{
    const int timeout = 3;
    TSmtpTestServer server({.Stall = true});
    LocalSettings().Set("smtp_timeout", std::to_string(timeout));
    auto client = MakeClient(GetParam(), server.Port());
    // The clock starts after the client is made, so only SendEmail() is measured. A steady clock
    // isn't moved by changes to the system time.
    auto start = std::chrono::steady_clock::now();
    client->SendEmail();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("stalled session ended after %.2f s (smtp_timeout %d s)\n", elapsed, timeout);
    EXPECT_FALSE(client->ProcessingSuccessful);
    // With a timeout of 3 s the bound is 2 * 3 - 0.5 = 5.5 s. One timeout plus some delay passes,
    // while a second full wait, for instance on QUIT, would take about 6 s and fail.
    EXPECT_LT(elapsed, 2 * timeout - 0.5) << "the stall must not hold the session a second time";
    EXPECT_NE(FEnvironment.ActivityLog().find("did not finish the session in time"), std::string::npos)
        << FEnvironment.ActivityLog();
}

// TEngine has no text form for a test name, so the generator maps each engine to one.
INSTANTIATE_TEST_SUITE_P(Engines, MailClientFailure, ::testing::Values(SSL, IPWorks, Clever),
                         [](const auto& info) { return std::string(info.param == SSL       ? "SSL"
                                                                   : info.param == IPWorks ? "IPWorks"
                                                                                           : "Clever"); });

// ---- Certificates -----------------------------------------------------------

TEST_F(MailClientTest, UntrustedCertificateIsRefused)
{
    // No TrustTestCertificate() here, so the client has no reason to accept this certificate. The
    // port isn't 587, so SSLConnection leads to implicit TLS, which matches the server.
    TSmtpTestServer server({"implicit", &FCertificate});
    auto client = MakeClient(SSL, server.Port());
    static_cast<TSSLEmail&>(*client).SSLConnection = true;
    client->SendEmail();
    EXPECT_FALSE(client->ProcessingSuccessful);
    EXPECT_TRUE(server.Messages().empty());
    EXPECT_NE(FEnvironment.ActivityLog().find("certificate"), std::string::npos) << FEnvironment.ActivityLog();
}

TEST_F(MailClientTest, UntrustedCertificateIsAcceptedWhenAllowedAndSaidSo)
{
    TSmtpTestServer server({"starttls", &FCertificate});
    LocalSettings().Set("smtp_allow_untrusted_certificate", "true");
    auto client = MakeClient(Clever, server.Port());
    static_cast<TCleverEmail&>(*client).AuthenticationMethods.UseTLS = 2;
    client->SendEmail();
    EXPECT_TRUE(client->ProcessingSuccessful) << FEnvironment.ActivityLog();
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_TRUE(server.Messages()[0]["tls"]);
    EXPECT_NE(LogText(client->Log).find("certificate is not checked"), std::string::npos);
    EXPECT_NE(FEnvironment.ActivityLog().find("certificate is not checked"), std::string::npos);
}

// ---- The greeting -----------------------------------------------------------

struct GreetingCase {
    // One greeting: setting is the configured name, empty for none, and expected is what the
    // server must see in the client's HELO or EHLO.
    const char* name;
    TEngine engine;
    std::string setting;   // smtp_helo_name
    std::string expected;  // "<system>": the qualified host name, else the address literal
};

class MailClientGreeting : public MailClientTest, public ::testing::WithParamInterface<GreetingCase> {};

TEST_P(MailClientGreeting, GreetsWithAQualifiedNameOrAnAddressLiteral)
{
    const GreetingCase& c = GetParam();
    TSmtpTestServer server;
    LocalSettings().Set("smtp_helo_name", c.setting);
    auto client = MakeClient(c.engine, server.Port());
    client->SendEmail();
    ASSERT_TRUE(client->ProcessingSuccessful) << FEnvironment.ActivityLog();
    std::string expected = c.expected;
    // The answer depends on the machine that runs the test, so it is worked out here. Without a
    // qualified host name the client greets with its own address towards the server, which for a
    // loopback connection is 127.0.0.1.
    if (expected == "<system>")
        expected = FullyQualifiedHostName().empty() ? "[127.0.0.1]" : FullyQualifiedHostName();
    EXPECT_EQ(server.Messages().at(0)["helo"], expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MailClientGreeting,
    ::testing::Values(GreetingCase{"SystemNameSSL", SSL, "", "<system>"},
                      GreetingCase{"SystemNameIPWorks", IPWorks, "", "<system>"},
                      GreetingCase{"SystemNameClever", Clever, "", "<system>"},
                      GreetingCase{"Setting", SSL, "mail.example.test", "mail.example.test"},
                      GreetingCase{"SettingAddressLiteral", Clever, "[192.0.2.7]", "[192.0.2.7]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailClientTest, UnusableGreetingNameFailsBeforeConnecting)
{
    TSmtpTestServer server;
    for (const char* bad : {"bad name", "mail.example.test\r\nRCPT TO:<x@y>", "-dash.example.test", "[not-an-ip]"}) {
        LocalSettings().Set("smtp_helo_name", bad);
        auto client = MakeClient(Clever, server.Port());
        client->SendEmail();
        EXPECT_FALSE(client->ProcessingSuccessful) << bad;
        EXPECT_NE(LogText(client->Log).find("is neither a domain name nor an address literal"), std::string::npos)
            << LogText(client->Log);
    }
    EXPECT_TRUE(server.Messages().empty());
}

// Calls the greeting functions directly, without a server or a client, so it needs no fixture.
TEST(GreetingName, AddressLiteralsOfBothFamilies)
{
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.1", &v4.sin_addr);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
    EXPECT_EQ(AddressLiteral(reinterpret_cast<sockaddr*>(&v4)), "[192.0.2.1]");
    // IPv6 literals carry the tag IPv6: inside the brackets, as SMTP requires; IPv4 literals have
    // none.
    EXPECT_EQ(AddressLiteral(reinterpret_cast<sockaddr*>(&v6)), "[IPv6:2001:db8::1]");
    EXPECT_EQ(LocalAddressLiteralTowards("127.0.0.1", 25), "[127.0.0.1]");
    EXPECT_EQ(SmtpGreetingName("relay.example.test", "127.0.0.1", 25), "relay.example.test");
    // An empty result is allowed, since a machine may have no qualified name. A name without a dot
    // is not: it would be unqualified, and the caller should have got the empty string.
    std::string name = FullyQualifiedHostName();
    EXPECT_TRUE(name.empty() || name.find('.') != std::string::npos) << name;
}

// ---- What each client logs --------------------------------------------------

TEST_F(MailClientTest, SSLEmailLogsTheServerCapabilities)
{
    TSmtpTestServer server;
    auto client = MakeClient(SSL, server.Port());
    client->SendEmail();
    ASSERT_TRUE(client->ProcessingSuccessful);
    std::string log = LogText(client->Log);
    // Each line of the server's answer is a log line of its own.
    EXPECT_NE(std::find(client->Log.begin(), client->Log.end(), "250-orvalet-test"), client->Log.end()) << log;
    EXPECT_NE(std::find(client->Log.begin(), client->Log.end(), "250 HELP"), client->Log.end()) << log;
    EXPECT_NE(log.find("Connected."), std::string::npos);
    std::regex line(R"(\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d - 250-orvalet-test\r\n)");
    EXPECT_TRUE(std::regex_search(FEnvironment.ActivityLog(), line)) << FEnvironment.ActivityLog();
}

TEST_F(MailClientTest, IPWorksEmailWritesTheLastReplyToTheFileOnly)
{
    TSmtpTestServer server;
    auto client = MakeClient(IPWorks, server.Port());
    client->SendEmail();
    ASSERT_TRUE(client->ProcessingSuccessful);
    EXPECT_NE(FEnvironment.ActivityLog().find(" - 250 2.0.0 Message accepted"), std::string::npos);
    EXPECT_EQ(LogText(client->Log).find("Message accepted"), std::string::npos);
    EXPECT_NE(LogText(client->Log).find("Status Code: 0 - "), std::string::npos);
}

TEST_F(MailClientTest, CleverEmailLogsEveryReplyAndTheCodeInTheFileOnly)
{
    TSmtpTestServer server;
    auto client = MakeClient(Clever, server.Port());
    client->SendEmail();
    ASSERT_TRUE(client->ProcessingSuccessful);
    std::string log = LogText(client->Log);
    EXPECT_NE(log.find("Status Code: 220 orvalet-test"), std::string::npos) << log;
    EXPECT_NE(log.find("Status Code: 250 2.0.0 Message accepted"), std::string::npos) << log;
    EXPECT_EQ(log.find("Server Response Code"), std::string::npos);
    EXPECT_NE(FEnvironment.ActivityLog().find(" - Server Response Code: 250"), std::string::npos);
}

// ---- The message itself -----------------------------------------------------

TEST_F(MailClientTest, NonAsciiTextArrivesIntact)
{
    TSmtpTestServer server;
    auto client = MakeClient(Clever, server.Port());
    auto& clever = static_cast<TCleverEmail&>(*client);
    // Umlauts, a dash, Japanese and angle quotes in UTF-8 go through the header encoding and the
    // body encoding. The server's decoded record must match them, with an empty list of defects.
    clever.SenderName = "Empfang Zürich";
    clever.Subject = "Rückruf erbeten — 日本語";
    clever.MessageText = "Grüße,\r\nbitte zurückrufen: «dringend».\r\n";
    client->SendEmail();
    ASSERT_TRUE(client->ProcessingSuccessful);
    auto m = server.Messages().at(0);
    EXPECT_EQ(m["subject"], "Rückruf erbeten — 日本語");
    EXPECT_EQ(m["from"], "Empfang Zürich <reception@example.test>");
    EXPECT_EQ(m["body"], "Grüße,\nbitte zurückrufen: «dringend».\n");
    EXPECT_EQ(m["charset"], "utf-8");
    EXPECT_FALSE(std::string(m["date"]).empty());
    EXPECT_FALSE(std::string(m["message_id"]).empty());
    EXPECT_EQ(m["defects"].size(), 0u);
}

TEST_F(MailClientTest, SubjectCannotAddHeadersOrRecipients)
{
    TSmtpTestServer server;
    auto client = MakeClient(SSL, server.Port());
    // The subject holds a line break and a Bcc field, then a blank line that would end the headers
    // and start a body of its own.
    client->Subject = "Hello\r\nBcc: victim@example.test\r\n\r\nforged body";
    client->SendEmail();
    ASSERT_TRUE(client->ProcessingSuccessful);
    auto m = server.Messages().at(0);
    EXPECT_EQ(m["rcpt_tos"], nlohmann::json::array({"ann@example.test"}));
    std::string raw = m["raw"];
    // Cuts at the first blank line. Had the subject gone out as it is, this part would end with
    // the forged Bcc line, so the search below would find it, and the body check would see the
    // forged text.
    std::string headers = raw.substr(0, raw.find("\r\n\r\n"));
    EXPECT_EQ(headers.find("\r\nBcc:"), std::string::npos) << headers;
    EXPECT_EQ(m["body"], "Hello Ann,\nBob called.\n");
}

}  // namespace
