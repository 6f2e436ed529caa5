// The push client against a local stand-in for the message API: the request
// it makes and how it reads each kind of answer.
#include <gtest/gtest.h>

#include "tests/support/HttpStub.h"
#include "common/LocalSettings.h"
#include "service/pushover/PushoverClient.h"

namespace {

// Each test gets a fixture of its own, with a fresh stub, client and message, so a test may blank
// a key or change a field without affecting the next one.
class PushoverClientTest : public TWithHttpStub<> {
protected:
    void SetUp() override
    {
        // The base class goes first because the next lines use the stub. The stub's address must
        // be in the settings before the client is constructed, since a new client already has its
        // ApiURL set.
        TWithHttpStub::SetUp();
        stub->SetAnswers(TStubAnswer::Json(R"({"status":1,"request":"5042853c-402d"})"));
        LocalSettings().Set("pushover_api_url", stub->Url("/1/messages.json"));
        client = std::make_unique<TPushoverClient>();
        client->ApplicationKey = "azGDORePK8gMaC0QOYAMyEEuzJnyUi";
        message.User = "uQiRzpo4DXghDmr9QzzfQu27cmVRsG";
        message.Message = "Hello";
    }
    // The settings outlive the fixture. Without the reset, the stub's address and the short
    // http_timeout of the stalled test would carry over into later tests.
    void TearDown() override { LocalSettings().Reset(); }

    std::unique_ptr<TPushoverClient> client;
    TPushOverMessage message;
};

TEST_F(PushoverClientTest, DefaultApiUrl)
{
    // Drops the address that SetUp stored. A new client is built for the check because the
    // fixture's own was made while that address was in force.
    LocalSettings().Reset();
    EXPECT_EQ(TPushoverClient().ApiURL, "https://api.pushover.net/1/messages.json");
}

TEST_F(PushoverClientTest, AcceptedNotification)
{
    // The ampersand has to arrive as %26. Sent raw, it would end the title and start another form
    // field.
    message.Title = "Bills & more";
    message.Device = "phone";
    EXPECT_TRUE(client->PushMessage(message));
    EXPECT_EQ(client->LastError(), "");
    EXPECT_EQ(client->RequestID(), "5042853c-402d");
    auto requests = stub->Requests();
    // Stops the test here when nothing was sent, because requests[0] would then be read out of
    // range.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Path, "/1/messages.json");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].Body, "token=azGDORePK8gMaC0QOYAMyEEuzJnyUi&user=uQiRzpo4DXghDmr9QzzfQu27cmVRsG"
                                "&message=Hello&title=Bills+%26+more&device=phone");
}

struct TBodyCase {
    const char* Name;
    std::string Message;
    std::string Title;
    std::string Device;
    std::string ExpectedTail;  // after "token=K&user=U"
};

TEST_F(PushoverClientTest, RequestBodies)
{
    // With the first two-byte character this makes 500 characters in 501 bytes. A cut at 500 bytes
    // would leave a lone C3, so the limit has to count characters; the second one is character 501
    // and is dropped.
    const std::string a499(499, 'a');
    const std::string e = "\xC3\xA9";  // two bytes, one character
    // The title case works the same way: 49 letters, the two-byte character and "zzz" make 53
    // characters, of which the first 50 stay. Empty fields disappear together with their names,
    // and the line end after the last device is sent as well.
    const TBodyCase cases[] = {
        {"empty title and device left out", "Hi there", "", "", "&message=Hi+there"},
        {"message cut to 500 characters", std::string(600, 'm'), "", "", "&message=" + std::string(500, 'm')},
        {"cut keeps a two-byte character whole", a499 + e + e, "", "", "&message=" + a499 + "%C3%A9"},
        {"title cut to 50 characters", "x", std::string(49, 't') + e + "zzz", "",
         "&message=x&title=" + std::string(49, 't') + "%C3%A9"},
        {"devices and line ends encoded", "a\r\nb", "T", "ph1\r\nph2\r\n",
         "&message=a%0D%0Ab&title=T&device=ph1%0D%0Aph2%0D%0A"},
    };
    client->ApplicationKey = "K";
    for (const auto& c : cases) {
        // The initialiser follows the field order of TPushOverMessage, title before message, while
        // TBodyCase has the message first. All four are strings, so swapped values would still
        // compile.
        TPushOverMessage m{c.Title, c.Message, c.Device, "U"};
        EXPECT_EQ(client->BuildRequestBody(m), "token=K&user=U" + c.ExpectedTail) << c.Name;
    }
}

struct TAnswerCase {
    const char* Name;
    TStubAnswer Answer;
    std::string ExpectedError;  // empty: accepted
    std::string ExpectedRequestID;
};

TEST_F(PushoverClientTest, Answers)
{
    // Acceptance takes both a status of 1 and a successful HTTP code: the last case has status 1
    // with HTTP 500 and counts as refused, yet keeps its request ID. Status 0 without errors is a
    // refusal, whereas an answer with no readable status is unexpected and is quoted in the error.
    // Several errors are joined by a comma without a space.
    const TAnswerCase cases[] = {
        {"accepted", TStubAnswer::Json(R"({"status":1,"request":"r1"})"), "", "r1"},
        {"refused with errors",
         TStubAnswer::Json(R"({"user":"invalid","errors":["user identifier is invalid","device name is not valid"],)"
                           R"("status":0,"request":"r2"})",
                           400),
         "user identifier is invalid,device name is not valid", "r2"},
        {"refused without reasons", TStubAnswer::Json(R"({"status":0})", 400),
         "Pushover refused the notification without giving a reason (HTTP 400)", ""},
        {"server error page", TStubAnswer::Text("<html>Bad Gateway</html>", 502),
         "Pushover gave an unexpected answer (HTTP 502): <html>Bad Gateway</html>", ""},
        {"malformed JSON", TStubAnswer::Json(R"({"status":1,)"), "Pushover gave an unexpected answer (HTTP 200): {\"status\":1,", ""},
        {"JSON without status", TStubAnswer::Json(R"({"ok":true})"),
         "Pushover gave an unexpected answer (HTTP 200): {\"ok\":true}", ""},
        {"empty body", TStubAnswer::Text(""), "Pushover gave an unexpected answer (HTTP 200): (empty)", ""},
        {"status 1 with an error status", TStubAnswer::Json(R"({"status":1,"request":"r3"})", 500),
         "Pushover refused the notification without giving a reason (HTTP 500)", "r3"},
    };
    // One client serves all the cases, so the empty request ID expected after "r2" also proves
    // that an ID does not linger from the previous answer.
    for (const auto& c : cases) {
        stub->SetAnswers(c.Answer);
        // A refusal or unreadable answer is reported by returning false, unlike missing keys and a
        // timeout, which throw.
        EXPECT_EQ(client->PushMessage(message), c.ExpectedError.empty()) << c.Name;
        EXPECT_EQ(client->LastError(), c.ExpectedError) << c.Name;
        EXPECT_EQ(client->RequestID(), c.ExpectedRequestID) << c.Name;
    }
}

TEST_F(PushoverClientTest, MissingKeysFailBeforeAnythingIsSent)
{
    // A copy, so that message keeps its valid user for the second half, where only the application
    // key is missing.
    TPushOverMessage noUser = message;
    noUser.User = "";
    try {
        client->PushMessage(noUser);
        // Reached only if nothing was thrown. FAIL records the failure and returns from the test,
        // so the catch below does not swallow it.
        FAIL();
    } catch (const EPushoverError& e) {
        EXPECT_STREQ(e.what(), "No valid user specified");
    }
    client->ApplicationKey = "";
    try {
        client->PushMessage(message);
        FAIL();
    } catch (const EPushoverError& e) {
        EXPECT_STREQ(e.what(), "No valid application key specified");
    }
    // Covers both attempts: each key is checked before a connection carries any request.
    EXPECT_TRUE(stub->Requests().empty());
}

TEST_F(PushoverClientTest, StalledServiceFailsWithinTheTimeout)
{
    // Set before the new client is constructed; the fixture's client was built under the earlier
    // settings.
    LocalSettings().Set("http_timeout", "1");
    TPushoverClient slow;
    slow.ApiURL = stub->Url("/1/messages.json");
    slow.ApplicationKey = "K";
    stub->SetAnswers(TStubAnswer::Stalled());
    // No answer at all surfaces as an HTTP exception, not as a false result with LastError set.
    EXPECT_THROW(slow.PushMessage(message), EHttpError);
}

}  // namespace
