/*
 * Serves a listening Unix-domain socket with one loop thread and a small pool of workers. The loop
 * polls the listening socket, a stop event and the connections that still owe their message; a
 * packet that decodes becomes a queued job, and a worker runs the handler and answers on the same
 * connection. The pending list belongs to the loop alone, while the queue, the worker list and the
 * idle count are shared under the mutex. Stop() ends the loop before the workers, so no job or
 * thread is added after the worker list has been taken.
 */
#include "common/CommandChannelServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace channel {

namespace {

using TClock = std::chrono::steady_clock;

constexpr char kAck = 'A';

// Reads one packet; false when it is missing, too long or malformed.
bool ReceivePacket(int fd, int& type, std::string& bytes)
{
    // MSG_TRUNC makes recv return the packet's real length even when it was cut, so one too long
    // for these 4104 bytes shows up as n above the buffer size. A hang-up gives n = 0, which
    // DecodePacket turns down as shorter than the type field.
    std::string packet(kMaxCommandBytes + 8, '\0');
    ssize_t n;
    do
        n = ::recv(fd, packet.data(), packet.size(), MSG_TRUNC | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 || static_cast<std::size_t>(n) > packet.size())
        return false;
    packet.resize(static_cast<std::size_t>(n));
    return DecodePacket(packet, type, bytes);
}

// A connection that has not sent its message yet.
struct TPending {
    TFd Connection;
    uid_t Uid = 0;
    bool Limited = false;
    TClock::time_point Deadline;
};

// A message waiting for a worker.
struct TJob {
    // Travels with the message so that the worker can answer on it. Dropping a job closes it, and
    // the sender sees the end instead of waiting on.
    TFd Connection;
    int Type = 0;
    std::string Bytes;
};

}  // namespace

struct TChannelServer::TImpl {
    TFd Listen;
    TFd StopEvent;
    TAccept Accept;
    // Called by up to Limits.Workers threads at once, without Mutex held.
    THandler Handler;
    TServerLimits Limits;
    std::thread Loop;

    // Guards Jobs, Workers, IdleWorkers and Stopping.
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<TJob> Jobs;
    std::vector<std::thread> Workers;
    std::size_t IdleWorkers = 0;
    bool Stopping = false;

    void Run();
    void TakeConnections(std::vector<TPending>& pending);
    void Admit(TFd connection, std::vector<TPending>& pending);
    void Enqueue(TJob job);
    void Work();
};

// The loop: wait for a connection, a message, a connection's time running
// out or the stop, whichever comes first.
void TChannelServer::TImpl::Run()
{
    std::vector<TPending> pending;
    std::vector<pollfd> fds;
    for (;;) {
        // Rebuilt each round with two fixed places in front, so pending[i] is found at fds[i + 2].
        fds.assign({{Listen.Get(), POLLIN, 0}, {StopEvent.Get(), POLLIN, 0}});
        int timeout = -1;
        const auto now = TClock::now();
        for (const auto& p : pending) {
            fds.push_back({p.Connection.Get(), POLLIN, 0});
            // The remaining time is cut to whole milliseconds, so one is added: with 1.6 ms left,
            // poll waits 2 ms and does not spin until the deadline. A connection 5 ms overdue
            // gives 0. The shortest wait wins, and with nothing pending -1 waits without limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.Deadline - now).count();
            timeout = timeout < 0 ? static_cast<int>(std::max<long long>(left + 1, 0))
                                  : std::min(timeout, static_cast<int>(std::max<long long>(left + 1, 0)));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const auto later = TClock::now();
        // Connections that sent their message (or hung up), then those whose time is up.
        for (std::size_t i = pending.size(); i-- > 0;) {
            // Walking from the back keeps the indexes matched, since an erase only shifts entries
            // already visited.
            if (fds[i + 2].revents) {
                TJob job;
                if (ReceivePacket(pending[i].Connection.Get(), job.Type, job.Bytes)) {
                    job.Connection = std::move(pending[i].Connection);
                    Enqueue(std::move(job));
                }
                // One packet per connection: it has moved into a job by now, or it could not be
                // read and this erase closes it.
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            } else if (later >= pending[i].Deadline) {
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // Comes after the pass above, because new connections have no entry in fds yet.
        if (fds[0].revents & POLLIN)
            TakeConnections(pending);
    }
}

void TChannelServer::TImpl::TakeConnections(std::vector<TPending>& pending)
{
    // The limit per round lets the loop get back to messages, deadlines and the stop under a
    // steady stream of connections. The rest stay in the backlog and wake the next poll.
    for (int taken = 0; taken < 256; ++taken) {
        TFd connection(::accept4(Listen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection.Valid())
            return;  // none left (EAGAIN), or a failure the next round retries
        Admit(std::move(connection), pending);
    }
}

// Keeps a connection of an accepted peer while there is room for it; any
// other is closed at once (its sender sees no answer).
void TChannelServer::TImpl::Admit(TFd connection, std::vector<TPending>& pending)
{
    auto peer = ReadPeer(connection.Get());
    const TPeerClass kind = peer ? Accept(*peer) : TPeerClass::Refused;
    if (kind == TPeerClass::Refused)
        return;
    const bool limited = kind == TPeerClass::Limited;
    if (limited) {
        // Counts limited connections that still owe their message, from everyone or from this user
        // only. With the default limits a user's ninth is closed, and so is the 65th overall. A
        // connection leaves the count once its message is read.
        const auto count = [&](bool sameUser) {
            return static_cast<std::size_t>(std::count_if(pending.begin(), pending.end(), [&](const TPending& p) {
                return p.Limited && (!sameUser || p.Uid == peer->Uid);
            }));
        };
        if (count(false) >= Limits.MaxConnections || count(true) >= Limits.MaxPerUser)
            return;
    }
    pending.push_back({std::move(connection), peer->Uid, limited, TClock::now() + Limits.MessageTime});
}

void TChannelServer::TImpl::Enqueue(TJob job)
{
    std::lock_guard lock(Mutex);
    if (Stopping || Jobs.size() >= Limits.MaxQueued)
        return;  // closed unanswered
    Jobs.push_back(std::move(job));
    // Threads start on demand and stay. When all are busy and the limit is reached, the
    // notification wakes nobody; a worker finds the job when it next checks the queue.
    if (IdleWorkers == 0 && Workers.size() < Limits.Workers)
        Workers.emplace_back([this] { Work(); });
    else
        Wake.notify_one();
}

void TChannelServer::TImpl::Work()
{
    std::unique_lock lock(Mutex);
    for (;;) {
        ++IdleWorkers;
        // The condition is tested before sleeping, so a job queued while this worker was in its
        // handler is not missed.
        Wake.wait(lock, [this] { return Stopping || !Jobs.empty(); });
        --IdleWorkers;
        if (Stopping)
            return;
        TJob job = std::move(Jobs.front());
        Jobs.pop_front();
        // Holding the lock through the handler would run messages one at a time and block the loop
        // in Enqueue.
        lock.unlock();
        std::string answer;
        try {
            answer = Handler(job.Type, job.Bytes);
        } catch (...) {
            // The handler reports its own failures; the sender still gets its answer.
        }
        // The acknowledgement byte, followed by the handler's answer when it gave one.
        const std::string packet = kAck + answer.substr(0, kMaxAnswerBytes);
        (void)::send(job.Connection.Get(), packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // The send above does not block, so a sender that has stopped reading cannot hold up this
        // worker.
        job.Connection.Reset();
        lock.lock();
    }
}

TChannelServer::TChannelServer(TFd listen, TAccept accept, THandler handler, TServerLimits limits)
    : FImpl(std::make_unique<TImpl>())
{
    TImpl& d = *FImpl;
    d.Listen = std::move(listen);
    d.Accept = std::move(accept);
    d.Handler = std::move(handler);
    d.Limits = limits;
    ::fcntl(d.Listen.Get(), F_SETFL, ::fcntl(d.Listen.Get(), F_GETFL) | O_NONBLOCK);
    // Written by Stop() and only polled, never read, so it stays readable once set.
    d.StopEvent = TFd(::eventfd(0, EFD_CLOEXEC));
    if (!d.StopEvent.Valid())
        throw ECommandChannelError(SystemError("cannot create an event"));
    // Started last, when the fields Run() uses are in place. d is the object behind FImpl, which
    // stays put until Stop() has joined the thread.
    d.Loop = std::thread([&d] { d.Run(); });
}

TChannelServer::~TChannelServer() { Stop(); }

void TChannelServer::Stop()
{
    TImpl& d = *FImpl;
    // No longer joinable after a first Stop(), so the destructor's call then returns at once.
    if (!d.Loop.joinable())
        return;
    uint64_t one = 1;
    (void)::write(d.StopEvent.Get(), &one, sizeof one);
    d.Loop.join();
    // Moved out of the shared state so the joins happen without the mutex, which a worker needs in
    // order to wake and leave.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(d.Mutex);
        d.Stopping = true;
        d.Jobs.clear();
        workers.swap(d.Workers);
    }
    d.Wake.notify_all();
    for (auto& w : workers)
        w.join();
}

}  // namespace channel
