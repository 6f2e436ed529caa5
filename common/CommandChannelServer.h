#pragma once
// The serving side of the command channel (CommandChannel.h): takes the
// connections of a listening socket, gives each a short time to deliver its
// one message, and runs the handler for each message on one of a few worker
// threads, answering when it returns. No peer can hold the channel: a
// connection that sends nothing is closed when its time is up, one user may
// hold only a few connections at once, and a slow handler (a processing
// cycle) does not keep the next message, or the service's own watchdog
// probe, from being answered.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/CommandChannel.h"
#include "common/CommandChannelSupport.h"

namespace channel {

// What a peer may do.
enum class TPeerClass {
    Refused,  // closed at once
    Limited,  // another user (a member of the administrators' group): held to the limits below
    Trusted,  // root and the own user (the service's own watchdog probe among them): the time limit only
};

struct TServerLimits {
    std::size_t MaxConnections = 64;              // of limited peers waiting for their message, together
    std::size_t MaxPerUser = 8;                   // of them from one user
    std::chrono::milliseconds MessageTime{2000};  // a connection's time to send its message
    std::size_t Workers = 4;                      // handlers running at once
    std::size_t MaxQueued = 32;                   // messages waiting for a worker
};

class TChannelServer {
public:
    using TAccept = std::function<TPeerClass(const TChannelPeer& peer)>;
    // Runs one message; what it returns goes back after the acknowledgement.
    using THandler = std::function<std::string(int type, const std::string& bytes)>;

    // Starts serving the listening socket (made non-blocking here). accept
    // classes each peer (see TPeerClass). Throws ECommandChannelError when
    // the threads cannot start.
    TChannelServer(TFd listen, TAccept accept, THandler handler, TServerLimits limits = {});
    ~TChannelServer();
    TChannelServer(const TChannelServer&) = delete;
    TChannelServer& operator=(const TChannelServer&) = delete;

    // Takes no more connections, drops the messages still waiting and waits
    // for the handlers that run. Called by the destructor too.
    void Stop();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace channel
