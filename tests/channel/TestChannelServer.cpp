// The serving side of the command channel on a real socket: a connection
// that sends nothing is closed when its time is up, held connections keep no
// one else's message waiting, a slow handler keeps no other one waiting, and
// another user may hold only a few connections.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

#include "common/CommandChannelServer.h"
#include "common/CommandChannelSupport.h"

using namespace std::chrono_literals;
using channel::TFd;
using channel::TPeerClass;

namespace {

// How long a test waits for something that should come at once: only a
// broken server ever reaches it.
constexpr int kPatienceMs = 10000;

class ChannelServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/orvalet-chanserver-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        Folder = folder;
        Path = Folder + "/s.sock";
    }
    void TearDown() override
    {
        Server.reset();
        std::filesystem::remove_all(Folder);
    }

    void Serve(channel::TServerLimits limits, TPeerClass peers = TPeerClass::Trusted)
    {
        TFd listen(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un addr = channel::MakeAddress(Path);
        ASSERT_EQ(::bind(listen.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listen.Get(), 64), 0);
        Server = std::make_unique<channel::TChannelServer>(
            std::move(listen), [peers](const TChannelPeer&) { return peers; },
            [this](int type, const std::string& bytes) {
                if (type == 1)
                    Slow.wait();
                Handled.fetch_add(1);
                (void)bytes;
                return std::string();
            },
            limits);
    }

    TFd Connect() const
    {
        TFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un addr = channel::MakeAddress(Path);
        EXPECT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }

    static void Send(const TFd& fd, int type)
    {
        const std::string packet = channel::EncodePacket(type, "SEND_NOW");
        ASSERT_EQ(::send(fd.Get(), packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
    }

    // What the server did with the connection within the wait: 'A' for its
    // answer, 'E' when it closed it, 0 when nothing came.
    static char Outcome(const TFd& fd, int waitMs = kPatienceMs)
    {
        pollfd p{fd.Get(), POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return 0;
        char byte = 0;
        return ::recv(fd.Get(), &byte, 1, MSG_DONTWAIT) == 1 ? byte : 'E';
    }

    std::string Folder, Path;
    std::unique_ptr<channel::TChannelServer> Server;
    std::promise<void> ReleaseSlow;
    std::shared_future<void> Slow = ReleaseSlow.get_future().share();
    std::atomic<int> Handled{0};
};

TEST_F(ChannelServer, AConnectionThatSendsNothingIsClosedWhenItsTimeIsUp)
{
    Serve({.MessageTime = 100ms});
    TFd silent = Connect();
    EXPECT_EQ(Outcome(silent), 'E');
    TFd talking = Connect();
    Send(talking, 0);
    EXPECT_EQ(Outcome(talking), 'A');
    EXPECT_EQ(Handled, 1);
}

TEST_F(ChannelServer, HeldConnectionsKeepNoOtherMessageWaiting)
{
    Serve({.MessageTime = 60s});
    std::vector<TFd> held;
    for (int i = 0; i < 20; ++i)
        held.push_back(Connect());
    TFd other = Connect();
    Send(other, 0);
    EXPECT_EQ(Outcome(other), 'A');
    for (const auto& fd : held)
        EXPECT_EQ(Outcome(fd, 0), 0) << "still held, within its time";
}

TEST_F(ChannelServer, ASlowHandlerKeepsNoOtherMessageWaiting)
{
    Serve({.MessageTime = 60s});
    TFd slow = Connect();
    Send(slow, 1);
    TFd quick = Connect();
    Send(quick, 0);
    EXPECT_EQ(Outcome(quick), 'A');
    EXPECT_EQ(Outcome(slow, 0), 0) << "its handler still runs";
    ReleaseSlow.set_value();
    EXPECT_EQ(Outcome(slow), 'A');
    EXPECT_EQ(Handled, 2);
}

TEST_F(ChannelServer, AnotherUserMayHoldOnlyAFewConnections)
{
    Serve({.MaxConnections = 64, .MaxPerUser = 3, .MessageTime = 60s}, TPeerClass::Limited);
    std::vector<TFd> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(Connect());
    for (const auto& fd : held)
        EXPECT_EQ(Outcome(fd, 100), 0) << "kept";
    TFd fourth = Connect();
    EXPECT_EQ(Outcome(fourth), 'E') << "closed at once";
    Send(held[0], 0);
    EXPECT_EQ(Outcome(held[0]), 'A');
}

TEST_F(ChannelServer, ARefusedPeerIsClosedAtOnceAndNeverHandled)
{
    Serve({.MessageTime = 60s}, TPeerClass::Refused);
    TFd refused = Connect();
    // The server may have closed it already, before the message goes out.
    const std::string packet = channel::EncodePacket(0, "SEND_NOW");
    (void)::send(refused.Get(), packet.data(), packet.size(), MSG_NOSIGNAL);
    EXPECT_EQ(Outcome(refused), 'E');
    EXPECT_EQ(Handled, 0);
}

}  // namespace
