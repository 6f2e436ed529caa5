// The HTTP client against a local stub: what it sends, what it reports, and
// how each kind of failure reaches the caller.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "service/HttpClient.h"
#include "tests/support/HttpStub.h"
#include "common/LocalSettings.h"
#include "tests/support/SmtpTestServer.h"


namespace {

// Records what the client reports through its two callbacks, so a test can compare the order,
// number and text of the notifications.
struct TNotifications {
    std::vector<std::string> Status;
    std::vector<std::pair<int, std::string>> Errors;

    // The callbacks keep a pointer to this object, so it has to stay alive and in place while the
    // client makes requests. A status is stored as version, code and phrase, for example "1.1 200
    // OK".
    void Attach(THttpClient& client)
    {
        client.OnStatus = [this](const std::string& v, int code, const std::string& text) {
            Status.push_back(v + " " + std::to_string(code) + " " + text);
        };
        client.OnError = [this](int code, const std::string& text) { Errors.emplace_back(code, text); };
    }
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort()
{
    // The address is zeroed, so bind gets port 0 and the system picks a free one, which
    // getsockname then reads. The socket never listens and is closed again, so a connection to
    // that port is refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    // The port is stored in network byte order and has to be converted before it goes into a URL.
    return ntohs(a.sin_port);
}

class HttpClientTest : public TWithHttpStub<> {
protected:
    void SetUp() override
    {
        TWithHttpStub::SetUp();
        // Attached before the test body runs, so that the first request is already recorded.
        notes.Attach(client);
        client.ContentType = THttpClient::FormContentType;
    }

    THttpClient client;
    TNotifications notes;
};

TEST_F(HttpClientTest, PostSendsTheBodyExactlyAndReportsTheStatusLine)
{
    stub->SetAnswers(TStubAnswer::Text("ID: 42"));
    // The visible text is 12 characters, \x01 is the 13th and the literal's closing NUL the 14th.
    // A client that measured the body as a C string would lose the last byte.
    client.PostData = std::string("a=1&b=%0D%0A\x01", 14);
    client.Post(stub->Url("/http/sendmsg"));
    // A shorter body on the same client shows that nothing of the first request is left over.
    client.PostData = "second";
    client.Post(stub->Url("/again"));

    auto requests = stub->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Path, "/http/sendmsg");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].Body, std::string("a=1&b=%0D%0A\x01", 14));
    // No Expect header: the client sends the body at once and does not ask the gateway for a
    // go-ahead first.
    EXPECT_EQ(requests[0].Header("Expect"), "");
    EXPECT_EQ(requests[1].Body, "second");
    EXPECT_EQ(client.ResponseBody(), "ID: 42");
    EXPECT_EQ(notes.Status, (std::vector<std::string>{"1.1 200 OK", "1.1 200 OK"}));
    EXPECT_TRUE(notes.Errors.empty());
}

TEST_F(HttpClientTest, StatusOutside2xxFailsThePostButNotPostForStatus)
{
    stub->SetAnswers(TStubAnswer::Text("broken", 500));
    client.PostData = "x=1";
    try {
        client.Post(stub->Url("/gw"));
        // FAIL returns from the test function and throws nothing, so the catch below does not
        // swallow it.
        FAIL() << "a 500 answer must fail the post";
    } catch (const EHttpError& e) {
        EXPECT_NE(std::string(e.what()).find("HTTP/1.1 500 Internal Server Error"), std::string::npos) << e.what();
    }
    // The same answer through the other method: the code is returned and the body stays readable,
    // where Post threw.
    EXPECT_EQ(client.PostForStatus(stub->Url("/gw")), 500);
    EXPECT_EQ(client.ResponseBody(), "broken");
    EXPECT_EQ(notes.Status.front(), "1.1 500 Internal Server Error");
    // A 500 is still a complete HTTP answer, so it arrives as a status; error notifications are
    // left to exchanges that broke off.
    EXPECT_TRUE(notes.Errors.empty());
}

// Each failed exchange reports an error notification with a positive code
// and then fails the post with the description in its message.
TEST_F(HttpClientTest, FailedExchangesNotifyAndThrow)
{
    // Keeps the stalled case short; the default would hold the test for 30 seconds.
    client.Timeout = 1;
    stub->SetAnswers(TStubAnswer::Stalled());
    // First a refused connection, then an answer that never comes. The order matters, because the
    // check after the loop reads the error of the last URL.
    const std::string urls[] = {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/gw", stub->Url("/stall")};
    for (const auto& url : urls) {
        // Cleared for each URL, so that the count of 1 belongs to this request alone.
        notes.Errors.clear();
        EXPECT_THROW(client.Post(url), EHttpError) << url;
        ASSERT_EQ(notes.Errors.size(), 1u) << url;
        EXPECT_GT(notes.Errors[0].first, 0);
        EXPECT_FALSE(notes.Errors[0].second.empty());
    }
    EXPECT_EQ(notes.Errors[0].first, 28);  // the stalled answer: time-out
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsUrlsAreUsed)
{
    for (const std::string url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "127.0.0.1:80/x", "", "gopher://h/"}) {
        try {
            client.Post(url);
            FAIL() << url;
        } catch (const EHttpError& e) {
            EXPECT_NE(std::string(e.what()).find("Only http and https URLs"), std::string::npos) << e.what();
        }
    }
    // The URL is turned down before a connection is made. That is why there is no error
    // notification either, although Post throws as it does for a failed exchange.
    EXPECT_TRUE(stub->Requests().empty());
    EXPECT_TRUE(notes.Errors.empty());
    // The scheme is compared without regard to case.
    EXPECT_TRUE(IsHttpUrl("HTTPS://example.org/x"));
}

TEST_F(HttpClientTest, TimeoutComesFromTheLocalSetting)
{
    EXPECT_EQ(client.Timeout, 30);
    // A positive number is taken as it stands; 0 and -5 fall back to the default of 30, so no
    // setting can switch the time-out off.
    const std::pair<const char*, long> cases[] = {{"7", 7}, {"0", 30}, {"-5", 30}};
    for (const auto& [setting, seconds] : cases) {
        LocalSettings().Set("http_timeout", setting);
        // A new client for each case, since the setting is read when the client is constructed.
        EXPECT_EQ(THttpClient().Timeout, seconds) << setting;
    }
    LocalSettings().Reset();
}

// With http_timeout 0 a gateway that never answers still lets the request go
// after the default time-out instead of holding every channel.
TEST_F(HttpClientTest, ZeroTimeoutAgainstASilentListenerEnds)
{
    LocalSettings().Set("http_timeout", "0");
    // Takes over the setting at construction, so the Reset on the next line does not change this
    // client and keeps the value out of later tests.
    THttpClient silent;
    LocalSettings().Reset();
    TNotifications silentNotes;
    silentNotes.Attach(silent);
    stub->SetAnswers(TStubAnswer::Stalled());
    silent.PostData = "x=1";
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(silent.Post(stub->Url("/gw")), EHttpError);
    // The time is printed for the reader and not checked; the test lasts about as long as the
    // default time-out.
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("silent gateway given up after %.1f s\n", elapsed);
    ASSERT_EQ(silentNotes.Errors.size(), 1u);
    EXPECT_EQ(silentNotes.Errors[0].first, 28);  // time-out
}

// An HTTPS server whose certificate no trusted authority signed is refused.
TEST(HttpClientTls, UntrustedCertificateIsRefused)
{
    // The process number in the name keeps test runs at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("orvalet-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                      key + "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    {
        THttpStub tls(cert, key);
        THttpClient client;
        TNotifications notes;
        notes.Attach(client);
        client.PostData = "x=1";
        EXPECT_THROW(client.Post(tls.Url("/gw", "https")), EHttpError);
        ASSERT_EQ(notes.Errors.size(), 1u);
        EXPECT_EQ(notes.Errors[0].first, 60);  // peer certificate cannot be authenticated
        // The connection fails during the TLS handshake, before the body with its data is sent.
        EXPECT_TRUE(tls.Requests().empty());
    }
    // The inner block has ended the server by now, so its certificate files are no longer in use.
    std::filesystem::remove_all(dir);
}

// The certificate of a private CA trusted through http_ca_file: the request
// goes through; the same server without the setting is refused (above).
TEST(HttpClientTls, PrivateCaFromTheLocalSetting)
{
    testsupport::TTempDir folder("http-ca");
    TTestCertificate certificate = TTestCertificate::Make(folder);
    THttpStub tls(certificate.CertFile, certificate.KeyFile);
    tls.SetAnswers(TStubAnswer::Text("ID: 1"));
    // The server's own certificate serves as the trusted CA file. It must be set before the client
    // is constructed, which is when the setting is read.
    LocalSettings().Set("http_ca_file", certificate.CertFile);
    THttpClient client;
    LocalSettings().Reset();
    TNotifications notes;
    notes.Attach(client);
    client.PostData = "x=1";
    EXPECT_NO_THROW(client.Post(tls.Url("/gw", "https")));
    EXPECT_TRUE(notes.Errors.empty());
    ASSERT_EQ(tls.Requests().size(), 1u);
    EXPECT_EQ(tls.Requests()[0].Body, "x=1");
}

// An HTTP/2 server over TLS (tests/support/h2_stub.py): its answers carry no
// reason text, so the standard phrase of the code is reported.
class TH2Stub {
public:
    TH2Stub(const TTestCertificate& certificate, int status)
        : FProcess("h2_stub.py", {"--cert", certificate.CertFile, "--key", certificate.KeyFile, "--status",
                                  std::to_string(status)})
    {
        if (std::sscanf(FProcess.FirstLine().c_str(), "PORT %d", &FPort) != 1)
            throw std::runtime_error("h2_stub.py did not start: " + FProcess.FirstLine());
    }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(FPort) + "/gw"; }

private:
    TStubProcess FProcess;
    int FPort = 0;
};

TEST(HttpClientHttp2, AnswersWithoutReasonTextGetTheStandardPhrase)
{
    testsupport::TTempDir folder("h2");
    TTestCertificate certificate = TTestCertificate::Make(folder);
    // Stays set through the whole loop, because each round constructs a new client that reads it.
    LocalSettings().Set("http_ca_file", certificate.CertFile);
    const std::pair<int, const char*> cases[] = {{200, "2 200 OK"}, {404, "2 404 Not Found"}};
    for (const auto& [status, expected] : cases) {
        TH2Stub server(certificate, status);
        THttpClient client;
        TNotifications notes;
        notes.Attach(client);
        client.PostData = "x=1";
        EXPECT_EQ(client.PostForStatus(server.Url()), status);
        // The version is reported as "2", not "2.0", and the phrase comes from the code. The 404
        // shows that this also works for an error status.
        EXPECT_EQ(notes.Status, std::vector<std::string>{expected});
        EXPECT_EQ(client.ResponseBody(), "OK");
    }
    LocalSettings().Reset();
}

TEST(HttpReasonPhrase, KnownAndUnknownCodes)
{
    EXPECT_EQ(HttpReasonPhrase(200), "OK");
    EXPECT_EQ(HttpReasonPhrase(503), "Service Unavailable");
    // 299 lies in the success range but has no standard phrase, so the result is empty and not
    // borrowed from a neighbouring code.
    EXPECT_EQ(HttpReasonPhrase(299), "");
}

struct TEncodeCase {
    std::string In;
    std::string Out;
};

TEST(FormUrlEncode, EncodesEveryByteButTheUnreservedOnes)
{
    // A space becomes a plus sign, so a real plus has to become %2B, or a phone number would lose
    // its prefix. Encoding goes byte by byte: the two UTF-8 bytes of the last letter in
    // "Zo\xC3\xAB" give two escapes. The tilde is escaped as well, as form encoding requires.
    const TEncodeCase cases[] = {
        {"AZaz09-._*", "AZaz09-._*"},
        {"a b", "a+b"},
        {"&=+%", "%26%3D%2B%25"},
        {"\r\n", "%0D%0A"},
        {"+15551234", "%2B15551234"},
        {"Zo\xC3\xAB", "Zo%C3%AB"},
        {"~!'()", "%7E%21%27%28%29"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormUrlEncode(c.In), c.Out) << c.In;
}

}  // namespace
