#pragma once
// Runs one blocking call on a thread of its own and reports back on the thread
// of a receiver object, so that the window keeps painting meanwhile.
// Destroying the TBackgroundCall (its window closed) abandons the call: the
// thread ends on its own when the call returns and reports to nobody.
#include <functional>
#include <memory>

class QObject;

namespace manager {

class TBackgroundCall {
public:
    TBackgroundCall() = default;
    ~TBackgroundCall();
    TBackgroundCall(const TBackgroundCall&) = delete;
    TBackgroundCall& operator=(const TBackgroundCall&) = delete;

    // Starts work on its own thread; done runs on the receiver's thread once
    // work has returned (an exception from work is dropped). The receiver
    // owns this object. Call only while not Running().
    void Start(QObject* receiver, std::function<void()> work, std::function<void()> done);
    // From Start until done has run (receiver's thread).
    bool Running() const { return FRunning; }

private:
    struct TState;
    std::shared_ptr<TState> FState;
    bool FRunning = false;
};

}  // namespace manager
