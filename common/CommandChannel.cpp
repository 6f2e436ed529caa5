/*
 * Passes typed messages between processes through Unix-domain sockets in one folder per port, and
 * holds both the listening and the sending end. A listener prepares the folder, clears leftover
 * sockets, binds one of its own and hands it to a TChannelServer, which calls back into the peer
 * rule and the handlers here. A sender walks the same folder, connects to one socket after
 * another, checks who is listening, sends one packet and waits for the acknowledgement. Handlers
 * have to be set before Start(), because the server's threads read them without a lock.
 */
#include "common/CommandChannel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/CommandChannelServer.h"
#include "common/CommandChannelSupport.h"
#include "common/LocalSettings.h"

using channel::TFd;

bool PeerAllowed(const TChannelPeer& peer, uid_t ownUid, std::optional<gid_t> adminGroup)
{
    if (peer.Uid == 0 || peer.Uid == ownUid)
        return true;
    if (!adminGroup)
        return false;
    // The kernel reports the primary group and the supplementary groups separately, so membership
    // has to be looked for in both.
    return peer.Gid == *adminGroup ||
           std::find(peer.Groups.begin(), peer.Groups.end(), *adminGroup) != peer.Groups.end();
}

std::optional<gid_t> AdministratorGroup()
{
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // getgrnam_r also returns 0 when there is no such group and then leaves found null, so both
    // are tested. With no group, only root and the own user pass PeerAllowed.
    if (::getgrnam_r("orvalet", &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->gr_gid;
}

std::string DefaultRuntimeDir() { return LocalSettings().Text("runtime_dir"); }

namespace {

constexpr char kAck = 'A';
constexpr int kSendTimeoutSeconds = 5;

void SetTimeout(int fd, int option, int seconds)
{
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Reads the acknowledgement and the answer after it; false when none came.
bool ReceiveAcknowledgement(int fd, std::string& answer)
{
    // One byte more than the largest answer, for the acknowledgement in front. A SOCK_SEQPACKET
    // socket keeps packet borders, so one recv takes the whole answer.
    std::string packet(kMaxAnswerBytes + 1, '\0');
    ssize_t n;
    do
        n = ::recv(fd, packet.data(), packet.size(), 0);
    while (n < 0 && errno == EINTR);
    // n is 0 when the listener closed the connection unanswered, as it does for a refused peer or
    // a full queue. For the packet "Aok", n is 3 and the answer is the two bytes "ok".
    if (n < 1 || packet[0] != kAck)
        return false;
    answer = packet.substr(1, static_cast<std::size_t>(n) - 1);
    return true;
}

// Removes the socket of a process that no longer exists (best effort).
void RemoveIfStale(const std::string& folder, const std::string& name)
{
    // A name without a pid yields 0, which ProcessGone never reports as gone, so such a file
    // stays.
    if (channel::ProcessGone(channel::SocketOwnerPid(name)))
        ::unlink((folder + "/" + name).c_str());
}

}  // namespace

struct TCommandChannelListener::TImpl {
    std::string Port;
    THandler Handler;
    TAnswerHandler Answer;
    std::string RuntimeDir;
    std::optional<gid_t> AdminGroup;
    // Empty until the first successful Start(). Stop() removes the file but leaves this text.
    std::string SocketPath;
    std::unique_ptr<channel::TChannelServer> Server;
};

TCommandChannelListener::TCommandChannelListener(std::string port, THandler handler, std::string runtimeDir,
                                                 std::optional<gid_t> adminGroup)
    : FImpl(std::make_unique<TImpl>())
{
    FImpl->Port = std::move(port);
    FImpl->Handler = std::move(handler);
    FImpl->RuntimeDir = runtimeDir.empty() ? DefaultRuntimeDir() : std::move(runtimeDir);
    FImpl->AdminGroup = adminGroup;
}

TCommandChannelListener::~TCommandChannelListener() { Stop(); }

const std::string& TCommandChannelListener::SocketPath() const { return FImpl->SocketPath; }

void TCommandChannelListener::SetAnswerHandler(TAnswerHandler handler) { FImpl->Answer = std::move(handler); }

void TCommandChannelListener::Start()
{
    static std::atomic<int> counter{0};
    TImpl& d = *FImpl;
    if (d.Server)
        return;
    // Has to come first: it creates the folder that is listed and bound in below, and throws when
    // the folder fails its checks.
    channel::PreparePortFolder(d.RuntimeDir, d.Port, d.AdminGroup);
    std::string folder = channel::PortFolder(d.RuntimeDir, d.Port);
    for (const auto& name : channel::ListSockets(folder))
        RemoveIfStale(folder, name);

    // The counter is shared by all listeners of the process, so two on one port get different
    // names: with pid 812 the first binds 812-1.sock and the second 812-2.sock.
    std::string path = folder + "/" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".sock";
    sockaddr_un addr = channel::MakeAddress(path);
    // An earlier process with the same pid may have left a file under this very name.
    // RemoveIfStale keeps it, since the pid is alive again, and bind fails on an existing path,
    // hence the unlink below.
    TFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        throw ECommandChannelError(channel::SystemError("cannot create a socket"));
    ::unlink(path.c_str());
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw ECommandChannelError(channel::SystemError("cannot bind " + path));
    // Only the own user and the administrators may connect.
    ::chmod(path.c_str(), 0660);
    // The uid -1 leaves the owner as it is and changes the group only. Without this, mode 0660
    // would admit the creating process's own group in place of the administrators.
    if (d.AdminGroup)
        (void)::chown(path.c_str(), static_cast<uid_t>(-1), *d.AdminGroup);
    if (::listen(fd.Get(), 64) != 0) {
        ::unlink(path.c_str());
        throw ECommandChannelError(channel::SystemError("cannot listen on " + path));
    }
    d.SocketPath = path;
    // The socket file exists from here on, so a failure to build the server has to remove it
    // before the exception goes on.
    try {
        const std::optional<gid_t> admins = d.AdminGroup;
        const uid_t own = ::geteuid();
        d.Server = std::make_unique<channel::TChannelServer>(
            std::move(fd),
            [admins, own](const TChannelPeer& peer) {
                using channel::TPeerClass;
                // PeerAllowed would accept these two as well, but could not tell them from
                // administrators, who become Limited and so fall under the server's connection
                // limits.
                if (peer.Uid == 0 || peer.Uid == own)
                    return TPeerClass::Trusted;
                return PeerAllowed(peer, own, admins) ? TPeerClass::Limited : TPeerClass::Refused;
            },
            // The answer handler, when one is set, runs in place of the plain one.
            [&d](int type, const std::string& bytes) -> std::string {
                // d is captured by reference and outlives the server, because the destructor calls
                // Stop(), which joins the server's threads. With neither handler set, a message is
                // still acknowledged, with an empty answer.
                if (d.Answer)
                    return d.Answer(type, bytes);
                if (d.Handler)
                    d.Handler(type, bytes);
                return {};
            });
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

void TCommandChannelListener::Stop()
{
    TImpl& d = *FImpl;
    if (!d.Server)
        return;
    // Waits for the loop and the workers, so a running handler still finds its state in d. A
    // handler must not call this, as it would be joining its own thread.
    d.Server->Stop();
    d.Server.reset();
    ::unlink(d.SocketPath.c_str());
}

namespace {

// Delivers to one socket; true when its handler ran (its answer in answer).
// Adds the reason otherwise.
bool DeliverTo(const std::string& folder, const std::string& name, const std::string& packet,
               int answerWaitMs, std::vector<std::string>& problems, std::string& answer, bool& waiting)
{
    std::string path = folder + "/" + name;
    struct stat st{};
    // A name that vanished since the listing, or that is no socket, is passed over without a line
    // in problems. lstat does not follow a symbolic link.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    TFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        problems.push_back(channel::SystemError("cannot create a socket"));
        return false;
    }
    // On Linux this limits connect() as well as send(): connect on a Unix-domain socket can block
    // while the listener's backlog is full.
    SetTimeout(fd.Get(), SO_SNDTIMEO, kSendTimeoutSeconds);
    sockaddr_un addr = channel::MakeAddress(path);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Either nobody listens on the file any more or it has just vanished. Neither is reported
        // as a problem.
        if (errno == ECONNREFUSED || errno == ENOENT)
            RemoveIfStale(folder, name);  // a listener that ended without cleaning up
        else
            problems.push_back(channel::SystemError(path));
        return false;
    }
    auto peer = channel::ReadPeer(fd.Get());
    // Checked before anything is sent, so the message does not reach a listener outside the rule.
    // On Linux these credentials date from the listener's call to listen().
    if (!peer || !PeerAllowed(*peer, ::geteuid(), AdministratorGroup())) {
        problems.push_back(path + ": listener of an unexpected user");
        return false;
    }
    // MSG_NOSIGNAL turns a connection the listener has already closed into an EPIPE error;
    // otherwise SIGPIPE would by default end the sending process.
    if (::send(fd.Get(), packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) {
        problems.push_back(channel::SystemError(path));
        return false;
    }
    // Waits while the handler runs (no longer than answerWaitMs when given).
    if (answerWaitMs >= 0) {
        // A hang-up ends this wait too; the recv that follows tells an answer from a closed
        // connection. With a negative answerWaitMs this block is skipped and that recv waits as
        // long as the handler takes.
        pollfd ready{fd.Get(), POLLIN, 0};
        int polled;
        do
            polled = ::poll(&ready, 1, answerWaitMs);
        while (polled < 0 && errno == EINTR);
        if (polled == 0) {
            problems.push_back(path + ": no answer yet");
            waiting = true;
            return false;
        }
    }
    return ReceiveAcknowledgement(fd.Get(), answer);
}

}  // namespace

TSendResult SendCommand(const std::string& runtimeDir, const std::string& port, int type, const std::string& bytes,
                        int answerWaitMs)
{
    TSendResult result;
    if (bytes.size() > kMaxCommandBytes) {
        result.Problems.push_back("message too long");
        return result;
    }
    std::string folder = channel::PortFolder(runtimeDir, port);
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0)
        return result;  // nobody has ever listened here
    // A folder that fails the check is not listed, so nothing is sent to sockets in it.
    // ListSockets may fill the same string, which lets one test below cover both.
    std::string problem = channel::CheckPortFolder(folder);
    const auto names = problem.empty() ? channel::ListSockets(folder, &problem) : std::vector<std::string>{};
    if (!problem.empty()) {
        result.Problems.push_back(problem);
        return result;
    }
    std::string packet = channel::EncodePacket(type, bytes);
    for (const auto& name : names) {
        // Caught per listener: MakeAddress throws when a path is too long, and the remaining
        // listeners still get the message.
        try {
            std::string answer;
            bool waiting = false;
            if (DeliverTo(folder, name, packet, answerWaitMs, result.Problems, answer, waiting)) {
                ++result.Delivered;
                result.Answers.push_back(std::move(answer));
            }
            result.Waiting += waiting ? 1 : 0;
        } catch (const std::exception& e) {
            result.Problems.push_back(e.what());
        }
    }
    return result;
}

int SendCommandString(const std::string& port, const std::string& text, int type)
{
    try {
        return SendCommand(DefaultRuntimeDir(), port, type, text).Delivered;
    } catch (const std::exception&) {
        // A failure looks the same as having no listener; the reasons in Problems are not passed
        // on either way.
        return 0;
    }
}
