#include "manager/BackgroundCall.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace manager {

// Shared by the caller and its thread: whom to report to, if anybody.
struct TBackgroundCall::TState {
    std::mutex Lock;
    QObject* Receiver = nullptr;
};

TBackgroundCall::~TBackgroundCall()
{
    if (!FState)
        return;
    std::lock_guard<std::mutex> lock(FState->Lock);
    FState->Receiver = nullptr;
}

void TBackgroundCall::Start(QObject* receiver, std::function<void()> work, std::function<void()> done)
{
    auto state = std::make_shared<TState>();
    state->Receiver = receiver;
    FState = state;
    FRunning = true;
    // Detached on purpose: a call that outlives the window (a service still in
    // its cycle) must not hold up closing; it owns everything it touches.
    std::thread([this, state, work = std::move(work), done = std::move(done)] {
        try {
            work();
        } catch (...) {
            // The call reports through done alone.
        }
        std::lock_guard<std::mutex> lock(state->Lock);
        if (!state->Receiver)
            return;
        // Queued to the receiver, and dropped with it should it go before it runs.
        QMetaObject::invokeMethod(
            state->Receiver,
            [this, done] {
                FRunning = false;
                done();
            },
            Qt::QueuedConnection);
    }).detach();
}

// ---- RunBeside -----------------------------------------------------------------

TBesideCalls& TBesideCalls::Instance()
{
    static TBesideCalls* calls = new TBesideCalls;  // lives as long as the program
    return *calls;
}

// One wait under way, for the length of a scope.
class TBesideCount {
public:
    TBesideCount() { Change(+1); }
    ~TBesideCount() { Change(-1); }
    TBesideCount(const TBesideCount&) = delete;
    TBesideCount& operator=(const TBesideCount&) = delete;

private:
    static void Change(int by)
    {
        TBesideCalls& calls = TBesideCalls::Instance();
        calls.FRunning += by;
        emit calls.RunningChanged(calls.FRunning);
    }
};

void RunBeside(const std::function<void()>& work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    TBesideCount count;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    QEventLoop loop;
    std::thread thread([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The loop ends when work has, or when the application quits (which ends
    // every event loop of the thread).
    if (!done)
        loop.exec();
    const bool abandoned = !done;
    thread.join();
    if (abandoned)
        throw EWaitAbandoned();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace manager
