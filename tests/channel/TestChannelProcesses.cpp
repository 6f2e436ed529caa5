// The command channel between real processes: several listeners, exact
// delivery, no listener, listeners that died, unsafe folders and peers.
#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "common/CommandChannel.h"
#include "tests/support/TestSupport.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// Passed to the helper as plain numbers, so no user or group name is looked up.
constexpr gid_t kNogroup = 65534;
constexpr uid_t kNobody = 65534;
constexpr gid_t kDaemonGroup = 1;

// Listeners run as child processes of the channel helper, while sends come from the test process
// itself or, through SendAs, from a child with another identity. Because dir is declared before
// listeners, it is destroyed after them, when the child objects are already gone.
class ChannelProcessTest : public ::testing::Test {
protected:
    TTempDir dir{"chan"};
    std::string runtime = dir / "run";
    std::vector<std::unique_ptr<TChildProcess>> listeners;

    // Starts a listener process; returns the file it records messages in.
    std::string StartListener(const std::string& adminGroup = "-")
    {
        // The number is the list's size before the new child is added: record0 and ready0 for the
        // first listener, record1 and ready1 for the second.
        std::string record = dir / ("record" + std::to_string(listeners.size()));
        // Has to exist before the child starts, because the helper sends its READY=1 once and does
        // not repeat it.
        TNotifySocket ready(dir / ("ready" + std::to_string(listeners.size())));
        listeners.push_back(std::make_unique<TChildProcess>(
            std::vector<std::string>{CHANNEL_HELPER_PATH, "listen", runtime, "O6", record, adminGroup},
            std::map<std::string, std::string>{{"NOTIFY_SOCKET", ready.Path()}}, dir.Path()));
        // Without this wait a test could send before the listener has its socket, and count one
        // delivery too few.
        EXPECT_TRUE(ready.WaitFor("READY=1")) << listeners.back()->Stderr();
        return record;
    }

    // Exit code 0 means that the helper got through its own Stop after SIGTERM. A listener that
    // was killed would fail here.
    void StopListeners()
    {
        for (auto& l : listeners) {
            l->Signal(SIGTERM);
            EXPECT_EQ(l->Wait(), 0);
        }
    }

    // Sends as another user from a child process; the delivered count.
    int SendAs(uid_t uid, gid_t gid, std::optional<gid_t> extraGroup)
    {
        // The hex digits are the bytes of SEND_NOW; the helper turns them back into bytes before
        // it sends.
        std::vector<std::string> argv = {CHANNEL_HELPER_PATH, "send", runtime, "O6", "0",
                                         "53454e445f4e4f57", std::to_string(uid), std::to_string(gid)};
        // Without this argument the helper sets an empty group list, so the child keeps none of
        // the supplementary groups of the user running the test.
        if (extraGroup)
            argv.push_back(std::to_string(*extraGroup));
        std::string out, err;
        EXPECT_EQ(RunProgram(argv, {}, dir.Path(), &out, &err), 0) << err;
        return std::atoi(out.c_str());
    }
};

// Takes only lines that end in a line feed; a last line still without one is left out. A text
// without line feeds gives an empty list.
std::vector<std::string> Records(const std::string& file)
{
    std::vector<std::string> lines;
    std::string text = ReadFile(file);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

}  // namespace

TEST_F(ChannelProcessTest, EveryListenerGetsTheExactTypeAndBytes)
{
    std::string first = StartListener();
    std::string second = StartListener();
    TSendResult r = SendCommand(runtime, "O6", 0, "SEND_NOW");
    EXPECT_EQ(r.Delivered, 2);
    EXPECT_THAT(r.Problems, IsEmpty());
    // The length 9 takes in the NUL after the eight letters; it shows up as the final 00 in the
    // record.
    EXPECT_EQ(SendCommand(runtime, "O6", 1, std::string("send_now\0", 9)).Delivered, 2);
    // Each handler had returned before the send did: both records are complete.
    for (const auto& record : {first, second})
        EXPECT_THAT(Records(record), ElementsAre("0 53454e445f4e4f57", "1 73656e645f6e6f7700"));
    EXPECT_EQ(SendCommand(runtime, "other-port", 0, "SEND_NOW").Delivered, 0);
    // A listener that stops in order removes its socket but leaves the port's folder, which is why
    // the folder can be checked for being empty.
    StopListeners();
    EXPECT_EQ(SendCommand(runtime, "O6", 0, "SEND_NOW").Delivered, 0);
    EXPECT_TRUE(fs::is_empty(runtime + "/O6"));
}

TEST_F(ChannelProcessTest, NoListenerMeansNothingHappens)
{
    TSendResult r = SendCommand(runtime, "O6", 0, "SEND_NOW");
    EXPECT_EQ(r.Delivered, 0);
    EXPECT_THAT(r.Problems, IsEmpty());
    // Sending only looks for listeners; it must not create the runtime folder.
    EXPECT_FALSE(fs::exists(runtime));
    EXPECT_EQ(SendCommandString("O6", "SEND_NOW"), 0);
}

TEST_F(ChannelProcessTest, SocketOfADeadListenerIsSkippedAndRemoved)
{
    std::string record = StartListener();
    // SIGKILL cannot be handled, so the listener has no chance to remove its socket and the file
    // stays behind.
    listeners.back()->Signal(SIGKILL);
    listeners.back()->Wait();
    ASSERT_EQ(std::distance(fs::directory_iterator(runtime + "/O6"), fs::directory_iterator()), 1);
    std::string live = StartListener();
    TSendResult r = SendCommand(runtime, "O6", 0, "SEND_NOW");
    EXPECT_EQ(r.Delivered, 1);
    EXPECT_THAT(r.Problems, IsEmpty());
    // Two listeners were started and one socket is left, the live one's. Whether the second start
    // or the send removed the dead one is not told apart here.
    EXPECT_EQ(std::distance(fs::directory_iterator(runtime + "/O6"), fs::directory_iterator()), 1);
    EXPECT_THAT(Records(live), ElementsAre("0 53454e445f4e4f57"));
    // The record file is first created when a message arrives, so its absence shows that the dead
    // listener handled none.
    EXPECT_FALSE(fs::exists(record));
    // StopListeners would expect exit code 0 from the killed child too, so only the live one is
    // stopped.
    listeners.back()->Signal(SIGTERM);
    listeners.back()->Wait();
}

TEST_F(ChannelProcessTest, FolderAndSocketAreClosedToOthers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    ::chmod(dir.Path().c_str(), 0755);  // others may pass through the test folder
    std::string record = StartListener(std::to_string(kNogroup));
    struct stat st{};
    ASSERT_EQ(::stat((runtime + "/O6").c_str(), &st), 0);
    // The group may enter and list the folder but not change it, and others get nothing. The mask
    // 07777 also makes sure that no setuid, setgid or sticky bit is set.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_gid, kNogroup);
    auto sock = *fs::directory_iterator(runtime + "/O6");
    ASSERT_EQ(::stat(sock.path().c_str(), &st), 0);
    // Connecting to a Unix socket needs write permission on it, hence the 6 for the group.
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    EXPECT_EQ(SendAs(kNobody, kNogroup, std::nullopt), 1) << "administrator by primary group";
    EXPECT_EQ(SendAs(kNobody, kDaemonGroup, kNogroup), 1) << "administrator by supplementary group";
    EXPECT_EQ(SendAs(kNobody, kDaemonGroup, std::nullopt), 0) << "anyone else";
    // The two administrators' messages; the third send left no record.
    EXPECT_EQ(Records(record).size(), 2u);
    StopListeners();
}

TEST_F(ChannelProcessTest, FolderWritableByOthersIsRefusedByBothEnds)
{
    // create_directories is subject to the umask, so the mode is set by a separate chmod.
    fs::create_directories(runtime + "/O6");
    ::chmod((runtime + "/O6").c_str(), 0777);
    TCommandChannelListener listener("O6", [](int, const std::string&) {}, runtime);
    try {
        listener.Start();
        FAIL() << "listener started in an unsafe folder";
    } catch (const ECommandChannelError& e) {
        EXPECT_THAT(e.what(), HasSubstr("writable by others"));
    }
    TSendResult r = SendCommand(runtime, "O6", 0, "SEND_NOW");
    EXPECT_EQ(r.Delivered, 0);
    // An ASSERT, because the next line reads the first element.
    ASSERT_EQ(r.Problems.size(), 1u);
    EXPECT_THAT(r.Problems[0], HasSubstr("writable by others"));
}

TEST_F(ChannelProcessTest, OversizedMessageIsNotSent)
{
    std::string record = StartListener();
    // The limit is inclusive: one byte over it is a problem and reaches no one, exactly the limit
    // is delivered.
    TSendResult r = SendCommand(runtime, "O6", 0, std::string(kMaxCommandBytes + 1, 'x'));
    EXPECT_EQ(r.Delivered, 0);
    EXPECT_EQ(r.Problems.size(), 1u);
    EXPECT_EQ(SendCommand(runtime, "O6", 0, std::string(kMaxCommandBytes, 'x')).Delivered, 1);
    StopListeners();
    EXPECT_EQ(Records(record).size(), 1u);
}
