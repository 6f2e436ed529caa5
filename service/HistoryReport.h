#pragma once
// The delivery history as `Orvalet6 --history` prints it: a table for a
// person, or JSON for a script.
#include <ctime>
#include <string>
#include <vector>

#include "common/DeliveryHistory.h"

// Per entry a heading and a table: recipient, time, outcome, answer; one row
// per attempt, and a row that says when a retrying recipient is tried again
// or why a held one is held.
std::string HistoryText(const std::vector<THistoryEntry>& entries);

// {"entries": [{"channel", "channel_code", "auto_forward_id", "complete",
// "left_queue", "recipients": [{"recipient", "state", "next_attempt",
// "held_reason", "attempts": [{"time", "unix_time", "outcome", "answer"}]}]}]}
std::string HistoryJson(const std::vector<THistoryEntry>& entries);

// The entries that `--history` shows for what was typed: an AutoForwardID's
// entries (when it is a number) and those of the last week with a recipient
// that holds it.
std::vector<THistoryEntry> HistoryFor(TDeliveryHistory& history, const std::string& query, std::time_t now);
