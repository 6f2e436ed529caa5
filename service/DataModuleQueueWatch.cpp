#include "service/DataModuleQueueWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "common/Credentials.h"
#include "common/Database.h"
#include "common/LocalAddress.h"
#include "common/LocalSettings.h"
#include "service/DataModuleDatabase.h"
#include "service/ServiceLog.h"

namespace {

constexpr const char* kChannel = "orvalet_queue";

// The session values of the service's login, as the data module takes them.
TConnectionParams WatchConnectionParams()
{
    std::string address = LocalSettings().Text("server_address");
    if (address.empty())
        address = GetLocalIPAddress();
    TConnectionParams params = ServiceLogin(address, "Orvalet6 queue watch");
    // A server that stops answering must not hold the watch for long.
    params.ConnectTimeoutSeconds = 5;  // a stop waits for a connect under way
    params.KeepAliveSeconds = 30;
    params.AnswerTimeoutSeconds = 10;
    return params;
}

class TEventFd {
public:
    TEventFd() : FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (FFd < 0)
            throw std::runtime_error("the queue watch cannot make its wake-up descriptor");
    }
    ~TEventFd() { ::close(FFd); }
    TEventFd(const TEventFd&) = delete;
    TEventFd& operator=(const TEventFd&) = delete;
    int Get() const { return FFd; }
    void Signal() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(FFd, &one, sizeof one);
    }

private:
    int FFd;
};

}  // namespace

struct TDatabaseQueueWatch::TImpl {
    TEventFd Wake;
    std::atomic<bool> Stopped{false};
    TDatabaseSession Session;
    bool Notifies = false;        // the server notifies when entries are queued
    bool StateCall = true;        // "GetQueueState" is there; else "GetQueueCount" stands in
    bool Known = false;           // Last holds what the queue looked like
    int64_t Last = 0;             // the highest entry (or, with GetQueueCount, the count) last seen
    bool LostReported = false;
    bool Watching = false;        // the first session was made (and said so)
    std::chrono::milliseconds Retry = kFirstRetry;

    // Waits for the session's socket (when given) or the wake-up; false
    // when stopped.
    bool WaitFor(int socket, std::chrono::milliseconds limit, bool& readable)
    {
        pollfd fds[2] = {{Wake.Get(), POLLIN, 0}, {socket, POLLIN, 0}};
        const int n = ::poll(fds, socket >= 0 ? 2 : 1, static_cast<int>(limit.count()));
        readable = n > 0 && socket >= 0 && fds[1].revents != 0;
        return !Stopped;
    }

    // The highest entry queued (or the count of queued entries), and
    // whether queuing notifies.
    int64_t Look()
    {
        if (StateCall) {
            try {
                TOutputParams out = Session.ExecuteProcedure("GetQueueState");
                Notifies = out.AsBoolean("PNotifies");
                return out.AsInteger("PLastEntry");
            } catch (const EDatabaseError& e) {
                if (e.ErrorCode == 1100 || !Session.Connected())
                    throw;
                StateCall = false;  // a server without it: the count tells nearly as much
                Known = false;
            }
        }
        Notifies = false;
        return Session.ExecuteProcedure("GetQueueCount").AsInteger("PQueueCount");
    }

    // What the look found: the lowest entry that may be new, when the queue
    // grew since the last look.
    std::optional<int64_t> Compare(int64_t now)
    {
        const bool grew = Known && now > Last;
        const int64_t from = StateCall ? Last + 1 : 0;
        Known = true;
        Last = now;
        if (grew)
            return from;
        return std::nullopt;
    }

    void Connect()
    {
        Session.Connect(WatchConnectionParams());
        Session.Listen(kChannel);
    }

    void Lost(const std::string& reason)
    {
        Session.Disconnect();
        if (!LostReported && Watching)
            LogError("The watch on the message queue lost its database session (" + reason +
                     "); new messages wait for the timer until it is back.");
        else if (!LostReported)
            LogError("The watch on the message queue cannot reach the database (" + reason +
                     "); new messages wait for the timer until it can.");
        LostReported = true;
    }

    std::optional<int64_t> Next()
    {
        for (;;) {
            if (Stopped)
                return std::nullopt;
            bool readable = false;
            try {
                if (!Session.Connected()) {
                    Connect();
                    std::optional<int64_t> from = Compare(Look());
                    if (Stopped)
                        return std::nullopt;  // no line after the service's last one
                    if (!Watching)
                        LogEntry(Notifies ? "Watching the message queue: the server tells of new messages."
                                          : "Watching the message queue: looking for new messages once a second.");
                    else if (LostReported)
                        LogEntry("The watch on the message queue has its database session again.");
                    Watching = true;
                    LostReported = false;
                    Retry = kFirstRetry;
                    if (from)
                        return from;
                    continue;
                }
                if (Notifies) {
                    // A notification may have come with the answer to the last
                    // look, and waits already read: take those first.
                    if (Session.TakeNotifications() == 0) {
                        // No time limit: a server gone quiet shows on the
                        // socket (keepalives), the stop on the wake-up.
                        if (!WaitFor(Session.Socket(), std::chrono::milliseconds(-1), readable))
                            return std::nullopt;
                        if (!readable || Session.TakeNotifications() == 0)
                            continue;
                    }
                } else {
                    if (!WaitFor(-1, kLookInterval, readable))
                        return std::nullopt;
                    Session.TakeNotifications();  // nothing is expected; notices the session's end
                }
                if (std::optional<int64_t> from = Compare(Look()))
                    return from;
            } catch (const std::exception& e) {
                Lost(e.what());
                if (!WaitFor(-1, Retry, readable))
                    return std::nullopt;
                Retry = std::min(Retry * 2, kLastRetry);
            }
        }
    }
};

TDatabaseQueueWatch::TDatabaseQueueWatch() : FImpl(std::make_unique<TImpl>()) {}

TDatabaseQueueWatch::~TDatabaseQueueWatch() = default;

std::optional<int64_t> TDatabaseQueueWatch::WaitForNewEntries() { return FImpl->Next(); }

void TDatabaseQueueWatch::Stop()
{
    FImpl->Stopped = true;
    FImpl->Wake.Signal();
}
