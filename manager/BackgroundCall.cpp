#include "manager/BackgroundCall.h"

#include <QMetaObject>
#include <QObject>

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

}  // namespace manager
