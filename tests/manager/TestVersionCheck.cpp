// Version numbers and the check against the maker's version service (a local
// HTTP stub on 127.0.0.1).
#include <gtest/gtest.h>

#include "tests/support/HttpStub.h"
#include "common/LocalSettings.h"
#include "tests/support/ManagerTestSupport.h"
#include "manager/VersionCheck.h"

using namespace manager;

namespace {

// The three numbers are compared only when Valid is true; in the other rows the zeros are mere
// filler.
struct TNumbersCase {
    const char* Text;
    bool Valid;
    int Major, Minor, Release;
};

TEST(VersionNumbers, FirstThreeNumbersOrNothing)
{
    // Surrounding blanks and a carriage return are tolerated, and a fourth number is dropped:
    // 6.0.5.1234 gives 6, 0, 5. Fewer than three numbers, a sign or a suffix gives no version at
    // all, rather than a partly filled one.
    const TNumbersCase cases[] = {
        {"6.0.5", true, 6, 0, 5},
        {"6.0.5.1234", true, 6, 0, 5},
        {" 6.10.0 \r", true, 6, 10, 0},
        {"12.3.45", true, 12, 3, 45},
        {"6.1", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"<html><body>Not Found</body></html>", false, 0, 0, 0},
        {"6.x.0", false, 0, 0, 0},
        {"-6.0.0", false, 0, 0, 0},
        {"6.0.0-beta", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const auto v = GetVersionNumbers(c.Text);
        ASSERT_EQ(v.has_value(), c.Valid);
        if (v) {
            EXPECT_EQ(v->Major, c.Major);
            EXPECT_EQ(v->Minor, c.Minor);
            EXPECT_EQ(v->Release, c.Release);
        }
    }
}

TEST(VersionNumbers, OlderByMajorThenMinorThenRelease)
{
    // The parts compare as numbers: 6.2.0 is older than 6.10.0, although as text it would sort
    // after it. The fourth number does not count. If either side is no version the answer is
    // false, so a garbled reply cannot pass for an update.
    const struct {
        const char* A;
        const char* B;
        bool Older;
    } cases[] = {
        {"6.0.5", "6.1.0", true},    {"6.1.0", "6.0.5", false}, {"6.0.5", "6.0.5", false},
        {"5.9.9", "6.0.0", true},    {"7.0.0", "6.9.9", false}, {"6.0.4", "6.0.5", true},
        {"6.2.0", "6.10.0", true},   {"6.0.5.9", "6.0.5.1", false},
        {"6.0.5", "<html>", false},  {"<html>", "6.0.5", false}, {"6.0.5", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.A) + " vs " + c.B);
        EXPECT_EQ(IsOlderVersion(c.A, c.B), c.Older);
    }
}

TEST(VersionNumbers, Format)
{
    // A valid version is rebuilt from its numbers, which drops leading zeros and the fourth part.
    // Text that is no version comes back trimmed, not empty.
    EXPECT_EQ(FormatVersion("6.0.5.1234"), "6.0.5");
    EXPECT_EQ(FormatVersion("06.01.002"), "6.1.2");
    EXPECT_EQ(FormatVersion(" junk "), "junk");
}

TEST(MakerWebSite, AddressesFromTheLocalSetting)
{
    TManagerTestEnvironment env;
    // A host given with its scheme keeps it, and the slash at its end is not doubled. The bare
    // host further down gets https.
    LocalSettings().Set("maker_web_host", "http://127.0.0.1:8123/");
    EXPECT_EQ(SupportUrl().toString(), "http://127.0.0.1:8123/support.htm");
    EXPECT_EQ(SuggestionsUrl().toString(), "http://127.0.0.1:8123/suggestions/suggestions.html");
    EXPECT_EQ(VersionServiceUrl().toString(),
              "http://127.0.0.1:8123/downloadcenter_system/index.php/ProductVersions/GetLatestOrvalet6Version");
    LocalSettings().Set("maker_web_host", "www.example.org");
    EXPECT_EQ(SupportUrl().toString(), "https://www.example.org/support.htm");
}

class VersionService : public ::testing::Test {
protected:
    TManagerTestEnvironment Env;
    THttpStub Stub;
    QUrl Url() const { return QUrl(QString::fromStdString(Stub.Url("/downloadcenter_system/index.php/ProductVersions/GetLatestOrvalet6Version"))); }
};

TEST_F(VersionService, AnswersBecomeTheRightMessage)
{
    // An empty answer with status 200 is no failure, only a lack of information, while an HTML
    // page is a failure even with 200. Only the first line is read as the version. The 500 case
    // carries 6.9.9, which would count as newer than 6.0.5 if the status were not looked at first.
    const struct {
        TStubAnswer Answer;
        bool Failed;
        const char* Message;
    } cases[] = {
        {TStubAnswer::Text("6.1.0\r\n"), false,
         "There is a new version of Orvalet available!\n\nYou have version 6.0.5\n\nThe latest version is 6.1.0"},
        {TStubAnswer::Text("6.0.5.0\nsecond line\n"), false, "You have the latest version of Orvalet."},
        {TStubAnswer::Text("6.0.4"), false, "You have the latest version of Orvalet."},
        {TStubAnswer::Text(""), false, "No version information is available."},
        {TStubAnswer::Text("\r\n\r\n"), false, "No version information is available."},
        {{200, "<!DOCTYPE html>\n<html><body>Maintenance</body></html>", "text/html"}, true,
         "Unable to check for new version!"},
        {{404, "<html><body><h1>404 Not Found</h1></body></html>", "text/html"}, true,
         "Unable to check for new version!"},
        {{500, "6.9.9", "text/plain"}, true, "Unable to check for new version!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Answer.Body);
        Stub.SetAnswers(c.Answer);
        const TVersionCheckResult result = CheckVersion("6.0.5", Url());
        EXPECT_EQ(result.Failed, c.Failed);
        EXPECT_EQ(result.Message.toStdString(), c.Message);
    }
}

TEST_F(VersionService, RequestIsAPlainGetWithTheClientHeaders)
{
    Stub.SetAnswers(TStubAnswer::Text("6.0.0"));
    CheckVersion("6.0.0", Url());
    const auto requests = Stub.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Method, path and headers are compared in full, so a change in how the request is built shows
    // up here even when the answer is still understood.
    EXPECT_EQ(requests[0].Method, "GET");
    EXPECT_EQ(requests[0].Path, "/downloadcenter_system/index.php/ProductVersions/GetLatestOrvalet6Version");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(requests[0].Header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
}

TEST_F(VersionService, AServerThatNeverAnswersEndsInTheErrorMessage)
{
    Stub.SetAnswers(TStubAnswer::Stalled());
    // The third argument limits the wait. The stub never answers, so without the limit taking
    // effect this call would not end in time.
    const TVersionCheckResult result = CheckVersion("6.0.5", Url(), 300);
    EXPECT_TRUE(result.Failed);
    EXPECT_EQ(result.Message, "Unable to check for new version!");
}

// Unlike the stalled server above, the connection itself fails here, so the error must come from
// the connect step and not from the wait for an answer.
TEST(VersionServiceDown, NothingListeningEndsInTheErrorMessage)
{
    // Port 9 (discard) has no listener here: the connection is refused.
    const TVersionCheckResult result = CheckVersion("6.0.5", QUrl("http://127.0.0.1:9/none"), 2000);
    EXPECT_TRUE(result.Failed);
}

}  // namespace
