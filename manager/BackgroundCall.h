#pragma once
// Calls that run beside the window, so that it keeps painting meanwhile.
//
// TBackgroundCall runs one blocking call on a thread of its own and reports
// back on the thread of a receiver object. Destroying the TBackgroundCall
// (its window closed) abandons the call: the thread ends on its own when the
// call returns and reports to nobody.
//
// RunBeside runs a call on a thread of its own and waits for its result while
// the event loop goes on: the window repaints, timers fire, pages switch and
// the window may be closed. Commands that need the result read as plain
// sequential code. TBesideCalls counts these waits for the busy indicator.
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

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

// A wait of RunBeside that ended because the application is quitting, or a
// call made after the window closed: the command ends without a word.
class EWaitAbandoned : public std::runtime_error {
public:
    EWaitAbandoned() : std::runtime_error("The window was closed while the command waited.") {}
};

// How many RunBeside waits are under way (the GUI thread's count).
class TBesideCalls : public QObject {
    Q_OBJECT
public:
    static TBesideCalls& Instance();
    int Running() const { return FRunning; }

signals:
    void RunningChanged(int running);

private:
    friend class TBesideCount;
    int FRunning = 0;
};

// Runs work on a thread of its own and returns when it has, rethrowing its
// exception; meanwhile the caller's event loop runs. Away from the GUI thread
// (or without an application) work simply runs here. When the application
// quits during the wait, RunBeside still waits for work to end (the call's own
// time limits bound it, and work may use the caller's variables) and then
// throws EWaitAbandoned.
void RunBeside(const std::function<void()>& work);

template <class T>
T RunBeside(const std::function<T()>& work)
{
    if constexpr (std::is_void_v<T>) {
        RunBeside(std::function<void()>(work));
    } else {
        std::optional<T> result;
        RunBeside(std::function<void()>([&] { result.emplace(work()); }));
        return std::move(*result);
    }
}

}  // namespace manager
