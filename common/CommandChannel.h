#pragma once
// The local command channel from the Manager (or `Orvalet6 --send-now`) to every
// running service.
//
// Each listening process owns one Unix-domain socket (SOCK_SEQPACKET) in the
// folder <runtime_dir>/<port>/. A message is one packet: its type as a 32-bit
// little-endian number followed by its exact bytes. The listener runs its
// handler, then answers with a one-byte acknowledgement, so a sender returns
// only after every listener's handler has returned. A listener with an answer
// handler puts that handler's text after the acknowledgement byte (senders
// that read one byte see the acknowledgement alone). A listener serves several
// connections at once, each with a short time to send its message, a few
// per user, and runs up to four handlers at the same time
// (CommandChannelServer.h): no peer can hold the channel.
//
// Both ends check the process at the other end by its socket credentials:
// root, the own user and members of the group `orvalet` are accepted. The
// port folder is mode 0750 and each socket 0660 (group `orvalet` where it
// exists), so nothing there is writable by others.
#include <memory>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

class ECommandChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The port the service listens on.
inline constexpr const char* kServiceCommandPort = "O6";

// The largest message the channel carries.
inline constexpr std::size_t kMaxCommandBytes = 4096;
// The largest answer that travels back after the acknowledgement (a test
// message's transcript); a longer one is cut to it. One packet still: a
// Unix-domain socket's send buffer holds far more.
inline constexpr std::size_t kMaxAnswerBytes = 60 * 1024;

// The process at the other end of a connection.
struct TChannelPeer {
    pid_t Pid = 0;
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::vector<gid_t> Groups;  // supplementary groups
};

// True for root, the own user and members of the administrator group.
bool PeerAllowed(const TChannelPeer& peer, uid_t ownUid, std::optional<gid_t> adminGroup);

// The id of the group `orvalet`, when it exists.
std::optional<gid_t> AdministratorGroup();

// The runtime folder of the local settings (key runtime_dir).
std::string DefaultRuntimeDir();

// One listening endpoint. Start() binds the socket and starts serving it:
// the handler is called for each message, possibly for several at once on
// different threads.
class TCommandChannelListener {
public:
    using THandler = std::function<void(int bufferType, const std::string& buffer)>;
    // A handler whose text travels back with the acknowledgement (at most
    // kMaxAnswerBytes; empty: none).
    using TAnswerHandler = std::function<std::string(int bufferType, const std::string& buffer)>;

    // An empty runtimeDir means DefaultRuntimeDir().
    TCommandChannelListener(std::string port, THandler handler, std::string runtimeDir = {},
                            std::optional<gid_t> adminGroup = AdministratorGroup());
    ~TCommandChannelListener();
    TCommandChannelListener(const TCommandChannelListener&) = delete;
    TCommandChannelListener& operator=(const TCommandChannelListener&) = delete;

    // Creates the folders if needed, removes sockets of dead processes, binds
    // and starts listening. Throws ECommandChannelError.
    void Start();
    // Stops receiving (waiting for a running handler) and removes the socket.
    void Stop();
    // Answers messages: this handler runs in place of the one given to the
    // constructor. Call before Start().
    void SetAnswerHandler(TAnswerHandler handler);

    const std::string& SocketPath() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

struct TSendResult {
    int Delivered = 0;                  // listeners whose handler returned
    std::vector<std::string> Problems;  // why a listener was skipped
    std::vector<std::string> Answers;   // what each of those listeners answered (often empty)
    int Waiting = 0;                    // listeners still in their handler when answerWaitMs ran out
};

// Delivers the message to every listener on the port, one after the other, and
// returns when each handler has returned. No listener: nothing happens. Never
// throws: a listener that cannot be reached adds a line to Problems. With
// answerWaitMs >= 0 the sender waits that long at most for each handler; one
// still running then counts as not delivered (it goes on regardless).
TSendResult SendCommand(const std::string& runtimeDir, const std::string& port, int type,
                        const std::string& bytes, int answerWaitMs = -1);

// The same in the runtime folder of the local settings; returns how many
// listeners handled the message. Never throws.
int SendCommandString(const std::string& port, const std::string& text, int type = 0);
