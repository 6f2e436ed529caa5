// Pure parts of the command channel and of the local address choice.
#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "common/CommandChannel.h"
#include "common/CommandChannelSupport.h"
#include "common/LocalAddress.h"

// In Peer the second value is the user id, the third the primary group and the list the
// supplementary groups.
struct TPeerCase {
    const char* Name;
    TChannelPeer Peer;
    std::optional<gid_t> AdminGroup;
    bool Allowed;
};

// Root and the listener's own user pass whatever their groups are. Anyone else needs the
// administrator group, as primary or supplementary group. With no such group set, being in group
// 50 does not help.
TEST(CommandChannelPeers, RootOwnUserAndAdministratorsOnly)
{
    const uid_t own = 1000;
    const TPeerCase cases[] = {
        {"root", {1, 0, 0, {}}, std::nullopt, true},
        {"own user", {1, 1000, 100, {}}, std::nullopt, true},
        {"stranger", {1, 1001, 100, {}}, 50, false},
        {"stranger, no admin group", {1, 1001, 50, {50}}, std::nullopt, false},
        {"admin by primary group", {1, 1001, 50, {}}, 50, true},
        {"admin by supplementary group", {1, 1001, 100, {20, 50}}, 50, true},
        {"other groups only", {1, 1001, 100, {20, 51}}, 50, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PeerAllowed(c.Peer, own, c.AdminGroup), c.Allowed) << c.Name;
}

TEST(CommandChannelPackets, CarryTypeAndExactBytes)
{
    // The types include a negative one and one that does not fit in 16 bits; the texts include an
    // empty one and one with NUL, 0xFF and a line end.
    const std::pair<int, std::string> messages[] = {
        {0, "SEND_NOW"}, {1, "SEND_NOW"}, {-2, ""}, {70000, std::string("A\0\xff\r\n", 5)}};
    for (const auto& [type, bytes] : messages) {
        std::string packet = channel::EncodePacket(type, bytes);
        // Four bytes of type, then the text as it is: SEND_NOW makes a packet of 12 bytes.
        EXPECT_EQ(packet.size(), 4 + bytes.size());
        // 99 is none of the types sent, so a decoder that leaves it untouched is noticed.
        int t = 99;
        std::string b;
        ASSERT_TRUE(channel::DecodePacket(packet, t, b));
        EXPECT_EQ(t, type);
        EXPECT_EQ(b, bytes);
    }
    EXPECT_EQ(channel::EncodePacket(1, "x").substr(0, 4), std::string("\x01\0\0\0", 4)) << "little-endian";
    int t;
    std::string b;
    // Three bytes cannot hold the four-byte type.
    EXPECT_FALSE(channel::DecodePacket("abc", t, b));
}

// The pid is the number before the dash. A name without a dash, or with no number before it, gives
// 0, which stands for no owner.
TEST(CommandChannelSockets, OwnerPidComesFromTheName)
{
    EXPECT_EQ(channel::SocketOwnerPid("1234-1.sock"), 1234);
    EXPECT_EQ(channel::SocketOwnerPid("x-1.sock"), 0);
    EXPECT_EQ(channel::SocketOwnerPid("1234.sock"), 0);
    EXPECT_EQ(channel::SocketOwnerPid("-1.sock"), 0);
}

// The last flag marks a loopback address. An entry whose first flag is false is never chosen, even
// when it is the only one; among equals the first in the list wins.
TEST(LocalAddress, NetworkInterfacesComeBeforeLoopback)
{
    using V = std::vector<TInterfaceAddress>;
    EXPECT_EQ(ChooseLocalIPAddress(V{}), "");
    EXPECT_EQ(ChooseLocalIPAddress(V{{"127.0.0.1", true, true}, {"192.168.1.5", true, false}}), "192.168.1.5");
    EXPECT_EQ(ChooseLocalIPAddress(V{{"10.0.0.1", false, false}, {"127.0.0.1", true, true}}), "127.0.0.1");
    EXPECT_EQ(ChooseLocalIPAddress(V{{"10.0.0.1", true, false}, {"10.0.0.2", true, false}}), "10.0.0.1");
    EXPECT_EQ(ChooseLocalIPAddress(V{{"10.0.0.1", false, false}}), "");
    std::string mine = GetLocalIPAddress();
    // The empty alternative at the start of the pattern allows for a machine with no usable
    // address.
    EXPECT_THAT(mine, ::testing::MatchesRegex("|[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"));
}

// A sender that gives the handler a bounded time returns without it; the
// handler goes on and the listener stays usable.
TEST(CommandChannelSend, ABoundedWaitReturnsWhileTheHandlerStillRuns)
{
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char folder[] = "/tmp/orvalet-chanwait-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string runtime = folder;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> handled{0};
    TCommandChannelListener listener("O6", [&](int, const std::string&) {
        // Holds the first call until release is set. A shared future stays ready after that, so
        // the second call passes straight through.
        released.wait();
        ++handled;
    }, runtime, std::nullopt);
    listener.Start();

    TSendResult r = SendCommand(runtime, "O6", 0, "SEND_NOW", 50);
    EXPECT_EQ(r.Delivered, 0);
    EXPECT_EQ(r.Waiting, 1);
    EXPECT_THAT(r.Problems, ::testing::ElementsAre(::testing::HasSubstr("no answer yet")));
    // Has to come before the second send, whose handler would otherwise block on the same future.
    release.set_value();
    EXPECT_EQ(SendCommand(runtime, "O6", 0, "SEND_NOW", 60000).Delivered, 1);
    listener.Stop();
    // Both calls count: the sender that gave up did not cancel its handler.
    EXPECT_EQ(handled, 2);
    std::filesystem::remove_all(runtime);
}

// A listener with an answer handler sends its text back after the
// acknowledgement; one without gives an empty answer.
TEST(CommandChannelSend, AnAnswerTravelsBackWithTheAcknowledgement)
{
    char folder[] = "/tmp/orvalet-chananswer-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string runtime = folder;
    std::string asked;
    // The plain handler may be null here because an answer handler is set before Start.
    TCommandChannelListener answering("O6", nullptr, runtime, std::nullopt);
    answering.SetAnswerHandler([&](int type, const std::string& bytes) {
        asked = std::to_string(type) + ":" + bytes;
        return std::string("RUNNING");
    });
    answering.Start();
    TSendResult r = SendCommand(runtime, "O6", 0, "STATUS", 5000);
    EXPECT_EQ(r.Delivered, 1);
    EXPECT_THAT(r.Answers, ::testing::ElementsAre("RUNNING"));
    EXPECT_EQ(r.Waiting, 0);
    // Written by the handler, and read only after the send has returned with the answer.
    EXPECT_EQ(asked, "0:STATUS");

    TCommandChannelListener silent("O6", [](int, const std::string&) {}, runtime, std::nullopt);
    silent.Start();
    r = SendCommand(runtime, "O6", 0, "STATUS");
    EXPECT_EQ(r.Delivered, 2);
    // Both listeners serve the same port from the same folder, and the order in which they answer
    // is not part of the contract.
    EXPECT_THAT(r.Answers, ::testing::UnorderedElementsAre("RUNNING", ""));
    silent.Stop();
    answering.Stop();
    std::filesystem::remove_all(runtime);
}
