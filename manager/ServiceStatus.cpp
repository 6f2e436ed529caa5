/*
 * Puts the outcome of the command channel into words for the user. TServiceStatus derives its
 * caption, tooltip and running flag from State, SystemdState and Problems without asking anything
 * again, so they describe the moment of the query. SendNowMessage() builds its text from a
 * TSendResult instead: a count, one paragraph per distinct answer, a note on late services, and
 * the problems if nobody was reached.
 */
#include "manager/ServiceStatus.h"

#include <algorithm>

#include "common/CommandChannel.h"
#include "common/ServiceCommands.h"
#include "manager/ManagerGlobals.h"

namespace manager {

bool TServiceStatus::Running() const
{
    // Busy counts as running because a service did take the request. NotAnswering does not, even
    // when systemd calls the unit active.
    return State == TState::Running || State == TState::Processing || State == TState::Busy;
}

QString TServiceStatus::Caption() const
{
    switch (State) {
    case TState::Running: return "The Orvalet 6 service is running.";
    case TState::Processing: return "The Orvalet 6 service is running and sending messages.";
    case TState::Busy: return "The Orvalet 6 service is running (busy).";
    case TState::NotAnswering:
        // Only a unit that is still starting gets the milder text; "active" or "reloading" without
        // an answer is reported as not answering.
        return SystemdState == "activating" ? "The Orvalet 6 service is starting."
                                            : "The Orvalet 6 service does not answer!";
    case TState::NotRunning: break;
    }
    return "The Orvalet 6 service is NOT running!!!";
}

QString TServiceStatus::Details() const
{
    QStringList lines;
    switch (State) {
    case TState::Running: lines << "The service answered: running, waiting for its next cycle."; break;
    case TState::Processing: lines << "The service answered: a cycle is under way."; break;
    case TState::Busy:
        lines << "The service took the question but did not answer in time: it is busy with a request "
                 "(Send Now, say).";
        break;
    // Covers NotAnswering and NotRunning; the systemd line added below tells the two apart.
    default: lines << "No service answered on the command channel."; break;
    }
    lines << Problems;
    lines << (SystemdState.isEmpty() ? QString("systemd was not asked.")
                                     : "systemd: orvalet6.service is " + SystemdState + ".");
    return lines.join('\n');
}

namespace {

// What one service's answer to "SEND_NOW" means.
QString SendNowAnswerText(const std::string& answer, bool& good)
{
    namespace commands = service_commands;
    if (answer == commands::kSent)
        return "The Orvalet service has processed the message queue.";
    if (answer == commands::kBusy)
        return "The Orvalet service was already processing the message queue; what is queued goes out in that "
               "cycle or the next.";
    if (answer == commands::kNotSent) {
        good = false;
        return "The Orvalet service could not process the message queue: it could not reach the Quorvel 5 Server, "
               "or it is stopping. Its activity log says why.";
    }
    // Any other answer ends up here and leaves good unchanged.
    return "The Orvalet service will send any messages in the queue if they are not being processed.";
}

}  // namespace

QString SendNowMessage(const TSendResult& result, int answerWaitMs, bool& good)
{
    // Starts as true and is only ever lowered, so one service that could not send makes the whole
    // message a warning, even if others succeeded.
    good = true;
    QStringList paragraphs;
    if (result.Delivered > 1)
        paragraphs << QString("%1 Orvalet services answered.").arg(result.Delivered);
    for (const std::string& answer : result.Answers) {
        const QString text = SendNowAnswerText(answer, good);
        // Equal answers are shown once: two services that both sent give the count line and a
        // single paragraph.
        if (!paragraphs.contains(text))
            paragraphs << text;
    }
    if (result.Waiting > 0)
        paragraphs << QString("The Orvalet service took the request but has not finished its cycle within %1 "
                              "minutes; it goes on sending meanwhile.")
                          .arg(std::max(1, answerWaitMs / 60000));
    if (result.Delivered == 0 && result.Waiting == 0) {
        good = false;
        paragraphs << "No Orvalet service answered: the request to send now reached no running service. Start "
                      "the service (Tools, Start Service) and try again.";
        for (const std::string& problem : result.Problems)
            paragraphs << ToQ(problem);
    }
    return paragraphs.join("\n\n");
}

}  // namespace manager
