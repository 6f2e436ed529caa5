/*
 * Judges two workers by time stamps under one mutex: an idle one by its own last beat, a busy one
 * by the progress both share.
 */
#include "service/ServiceWatchdog.h"

#include <algorithm>

#include "common/BwActivityLogs.h"
#include "common/LocalSettings.h"

TServiceWatchdog::TServiceWatchdog(TClock::duration idleLimit, TClock::duration allowance)
    : FIdleLimit(idleLimit), FAllowance(allowance), FLastProgress(TClock::now())
{
    for (auto& w : FWorkers)
        w.LastBeat = TClock::now();
}

void TServiceWatchdog::Beat(TWorker worker)
{
    std::lock_guard lock(FMutex);
    FWorkers[worker].LastBeat = TClock::now();
}

void TServiceWatchdog::BeginWork(TWorker worker)
{
    std::lock_guard lock(FMutex);
    ++FWorkers[worker].Busy;
    FWorkers[worker].LastBeat = FLastProgress = TClock::now();
}

void TServiceWatchdog::EndWork(TWorker worker)
{
    std::lock_guard lock(FMutex);
    if (FWorkers[worker].Busy > 0)
        --FWorkers[worker].Busy;
    // Counts as a beat, so the idle limit starts anew after long work.
    FWorkers[worker].LastBeat = TClock::now();
}

bool TServiceWatchdog::Alive(const TState& s, TClock::time_point now) const
{
    // With an allowance of 180 s, a busy worker passes at 180 s of silence and fails beyond it,
    // however old its beat.
    return s.Busy > 0 ? now - FLastProgress <= FAllowance : now - s.LastBeat <= FIdleLimit;
}

bool TServiceWatchdog::Healthy()
{
    std::lock_guard lock(FMutex);
    const auto now = TClock::now();
    unsigned long lines = LogLinesAttempted();
    // Progress is dated when a check notices new log lines, not when they were written.
    if (lines != FLastLines) {
        FLastLines = lines;
        FLastProgress = now;
    }
    return Alive(FWorkers[Timer], now) && Alive(FWorkers[Channel], now);
}

TServiceWatchdog::TClock::duration TServiceWatchdog::AllowanceFromSettings()
{
    const TLocalSettings& local = LocalSettings();
    // Timeouts of 120 and 30 give 180 seconds.
    const int longest = std::max(local.PositiveInteger("smtp_timeout"), local.PositiveInteger("http_timeout"));
    return std::chrono::seconds(longest + 60);
}
