// How each mail client turns its properties into an SMTP session.
#include <gtest/gtest.h>

#include "tests/email/NamedCases.h"

#include "service/email/CleverEmail.h"
#include "service/email/SMTPEmail.h"
#include "service/email/SSLEmail.h"

namespace {

// One row: ssl and port go into the client, mode and sessionPort must come back from
// SessionSettings(). The name ends up in the test name, so it may hold only letters, digits and
// underscores.
struct SSLCase {
    const char* name;
    bool ssl;
    int port;
    TSmtpTlsMode mode;
    int sessionPort;
};

class SSLEmailTls : public ::testing::TestWithParam<SSLCase> {};

TEST_P(SSLEmailTls, ChoosesTheModeByPort)
{
    TSSLEmail client;
    client.SMTPServer = "mail.example.test";
    client.SSLConnection = GetParam().ssl;
    client.SMTPPort = GetParam().port;
    TSmtpSessionSettings s = client.SessionSettings();
    EXPECT_EQ(s.TlsMode, GetParam().mode);
    EXPECT_EQ(s.Port, GetParam().sessionPort);
    EXPECT_EQ(s.ConnectTimeoutMs, 30000);
}

// Of the TLS rows, 587 gives STARTTLS while 465 and 25 give implicit TLS; with SSLConnection off
// even 587 stays plain. The last row passes 65536 + 25 = 65561, whose low 16 bits are 25, the
// session port expected.
INSTANTIATE_TEST_SUITE_P(Cases, SSLEmailTls,
                         ::testing::Values(SSLCase{"Port587StartTls", true, 587, TSmtpTlsMode::StartTls, 587},
                                           SSLCase{"Port465Implicit", true, 465, TSmtpTlsMode::Implicit, 465},
                                           SSLCase{"Port25Implicit", true, 25, TSmtpTlsMode::Implicit, 25},
                                           SSLCase{"OffIsPlain", false, 587, TSmtpTlsMode::None, 587},
                                           SSLCase{"PortTakenAs16Bits", false, 65536 + 25, TSmtpTlsMode::None, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SSLEmail, AuthenticatesOnlyWithAUserNameOrPassword)
{
    TSSLEmail client;
    EXPECT_TRUE(client.SessionSettings().Username.empty());
    EXPECT_TRUE(client.SessionSettings().Password.empty());
    // Only the password is set, so it has to reach the session even while the user name is empty.
    client.UserPassword = "secret";
    EXPECT_EQ(client.SessionSettings().Password, "secret");
    EXPECT_TRUE(client.SessionSettings().Mechanisms.empty()) << "any mechanism the server offers";
}

TEST(SSLEmail, SendsToEveryListedAddress)
{
    TSSLEmail client;
    // The quotes around the second entry belong to the comma text and must be gone from the
    // recipient. SendTo, CC and BCC join one list in that order.
    client.SendTo = "a@x.test,\"b@x.test\"";
    client.CC = "c@x.test";
    client.BCC = "d@x.test";
    EXPECT_EQ(client.SessionSettings().Recipients,
              (std::vector<std::string>{"a@x.test", "b@x.test", "c@x.test", "d@x.test"}));
}

struct MethodCase {
    int method;
    std::vector<std::string> mechanisms;
    const char* label;  // AuthenticationMethodString
};

class SMTPEmailMethod : public ::testing::TestWithParam<MethodCase> {};

TEST_P(SMTPEmailMethod, SelectsTheMechanism)
{
    TSMTPEmail client;
    client.AuthenticationMethod = GetParam().method;
    EXPECT_EQ(client.SessionSettings().Mechanisms, GetParam().mechanisms);
    EXPECT_EQ(client.SessionSettings().TlsMode, TSmtpTlsMode::None);
    EXPECT_EQ(client.AuthenticationMethodString(), GetParam().label);
}

// Method 7 has no entry of its own: it falls back to LOGIN and PLAIN like method 0, but its label
// is empty instead of "User Password", so the label can't be derived from the mechanisms.
INSTANTIATE_TEST_SUITE_P(Cases, SMTPEmailMethod,
                         ::testing::Values(MethodCase{0, {"LOGIN", "PLAIN"}, "User Password"},
                                           MethodCase{1, {"CRAM-MD5"}, "CRAM MD5"},
                                           MethodCase{2, {"NTLM"}, "NTLM"},
                                           MethodCase{3, {"GSSAPI"}, "Kerberos"},
                                           MethodCase{4, {"XOAUTH2"}, "XO AUTH 2"},
                                           MethodCase{7, {"LOGIN", "PLAIN"}, ""}),
                         [](const auto& info) { return "Method" + std::to_string(info.param.method); });

TEST(SMTPEmail, LoginOptionsNameEachMechanism)
{
    EXPECT_EQ(SmtpLoginOptions({"LOGIN", "PLAIN"}), "AUTH=LOGIN;AUTH=PLAIN");
    EXPECT_EQ(SmtpLoginOptions({}), "");
}

struct CleverTlsCase {
    const char* name;
    int useTLS;
    TSmtpTlsMode mode;
};

class CleverEmailTls : public ::testing::TestWithParam<CleverTlsCase> {};

TEST_P(CleverEmailTls, MapsUseTLS)
{
    TCleverEmail client;
    client.AuthenticationMethods.UseTLS = GetParam().useTLS;
    EXPECT_EQ(client.SessionSettings().TlsMode, GetParam().mode);
}

// Value 1 uses STARTTLS only if the server offers it, while 2 asks for it outright. Value 4 lies
// outside the known range and falls back to no TLS.
INSTANTIATE_TEST_SUITE_P(Cases, CleverEmailTls,
                         ::testing::Values(CleverTlsCase{"None", 0, TSmtpTlsMode::None},
                                           CleverTlsCase{"Automatic", 1, TSmtpTlsMode::StartTlsIfOffered},
                                           CleverTlsCase{"Explicit", 2, TSmtpTlsMode::StartTls},
                                           CleverTlsCase{"Implicit", 3, TSmtpTlsMode::Implicit},
                                           CleverTlsCase{"Unknown", 4, TSmtpTlsMode::None}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CleverEmail, LowestFlaggedVersionIsTheMinimum)
{
    // The flags pile up on one client from the highest version down, so each step has to lower the
    // minimum. Set the other way round, the lowest flag would decide at once and the later steps
    // would prove nothing.
    TCleverEmail client;
    EXPECT_EQ(client.SessionSettings().MinimumTls, TTlsMinimum::Default);
    client.AuthenticationMethods.TLS12 = true;
    EXPECT_EQ(client.SessionSettings().MinimumTls, TTlsMinimum::TLS1_2);
    client.AuthenticationMethods.TLS11 = true;
    EXPECT_EQ(client.SessionSettings().MinimumTls, TTlsMinimum::TLS1_1);
    client.AuthenticationMethods.TLS = true;
    EXPECT_EQ(client.SessionSettings().MinimumTls, TTlsMinimum::TLS1_0);
}

// Cc and Bcc are filled but must not become recipients, unlike CC and BCC of TSSLEmail, which join
// its list.
TEST(CleverEmail, LeavesCcAndBccOut)
{
    TCleverEmail client;
    client.SendTo = "a@x.test";
    client.Cc = "c@x.test";
    client.Bcc = "d@x.test";
    EXPECT_EQ(client.SessionSettings().Recipients, std::vector<std::string>{"a@x.test"});
}

}  // namespace
