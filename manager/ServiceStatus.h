#pragma once
// What the Manager makes of the service's answers on the command channel:
// the service's state as the status bar shows it, and what Send Now tells the
// user (common/ServiceCommands.h has the words the two programs exchange).
#include <QString>
#include <QStringList>

struct TSendResult;

namespace manager {

// What the service and systemd said about the service.
struct TServiceStatus {
    enum class TState {
        Running,       // answered: between cycles
        Processing,    // answered: a cycle is under way
        Busy,          // took the request but did not answer in time (a long Send Now, say)
        NotAnswering,  // systemd has the unit active or starting, yet no service answered
        NotRunning,    // no service answered, and systemd does not run it
    };
    TState State = TState::NotRunning;
    QString SystemdState;  // "active", "inactive", "failed", ...; empty: not asked
    QStringList Problems;  // why a listener could not be asked

    // Whether the service is there to forward messages (the pane's picture).
    bool Running() const;
    // The pane's caption: "The Orvalet 6 service is running." and so on.
    QString Caption() const;
    // The pane's tooltip: what was asked and what came back.
    QString Details() const;
};

// What Send Now tells the user about the services' answers, and whether it
// is good news (information) rather than a warning.
QString SendNowMessage(const TSendResult& result, int answerWaitMs, bool& good);

}  // namespace manager
