/*
 * Finds delivery history entries for a typed query and renders them as an aligned text table or as
 * JSON. HistoryFor gathers the entries, and its result can go to either HistoryText or
 * HistoryJson, which only read it. The text path takes its title line from EntryHeading, its
 * columns from Padded and its closing row per recipient from StateNote. Both outputs end with a
 * line feed.
 */
#include "service/HistoryReport.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "common/BwActivityLogs.h"

namespace {

// Counts recipients by their current state, not by their attempts, so one delivered on a third try
// counts once.
std::string EntryHeading(const THistoryEntry& e)
{
    const auto delivered = std::count_if(e.Recipients.begin(), e.Recipients.end(),
                                         [](const THistoryRecipient& r) { return r.State == "delivered"; });
    std::string heading = HistoryChannelName(e.Key.first) + " entry " + std::to_string(e.Key.second) + ": " +
                          std::to_string(delivered) + " of " + std::to_string(e.Recipients.size()) +
                          " recipient(s) delivered";
    // MarkReached is tested first because it wins when both flags are set: an entry that has left
    // is not also shown as leaving.
    if (e.MarkReached)
        heading += ", left the queue";
    else if (e.Complete)
        heading += ", done (leaving the queue)";
    return heading;
}

// What the last row of a recipient says, when anything.
std::string StateNote(const THistoryRecipient& r)
{
    // The next attempt is optional, so it is tested before it is dereferenced.
    if (r.State == "retrying")
        return r.NextAttempt ? "retrying: next attempt " + FormatLocalTime(*r.NextAttempt) : "retrying";
    if (r.State == "held")
        return "held: " + (r.HeldReason.empty() ? std::string("(no reason given)") : r.HeldReason);
    // A queued recipient that already has attempts was put back in the queue, which is why the
    // note depends on whether Attempts is empty.
    if (r.State == "queued")
        return r.Attempts.empty() ? "not tried yet" : "released: tried again at the next cycle";
    // Any other state, delivered included, gives no note, and HistoryText then prints no extra
    // row.
    return {};
}

// Pads to width plus a gap of two spaces: "sent" at width 9 gets 9 - 4 + 2 = 7 spaces. Longer text
// is not cut and still gets the gap; testing the size first also keeps the unsigned subtraction
// from wrapping. Widths count bytes, not displayed characters.
std::string Padded(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text + "  " : text + std::string(width - text.size() + 2, ' ');
}

}  // namespace

std::string HistoryText(const std::vector<THistoryEntry>& entries)
{
    if (entries.empty())
        return "No delivery history found.\n";
    std::string out;
    for (const auto& e : entries) {
        // The column starts at the width of its own title, so short recipients cannot push the
        // title out of line.
        std::size_t width = std::string("Recipient").size();
        for (const auto& r : e.Recipients)
            width = std::max(width, r.Recipient.size());
        out += EntryHeading(e) + "\n";
        out += "  " + Padded("Recipient", width) + Padded("Time", 19) + Padded("Outcome", 9) + "Answer\n";
        for (const auto& r : e.Recipients) {
            // Stays true until a row has been printed, so the name appears once per recipient.
            // Without attempts, the note row carries the name instead.
            bool first = true;
            for (const auto& a : r.Attempts) {
                out += "  " + Padded(first ? r.Recipient : "", width) + Padded(FormatLocalTime(a.Time), 19) +
                       Padded(a.Outcome, 9) + a.Answer + "\n";
                first = false;
            }
            if (std::string note = StateNote(r); !note.empty())
                out += "  " + Padded(first ? r.Recipient : "", width) + note + "\n";
        }
        out += "\n";
    }
    return out;
}

std::string HistoryJson(const std::vector<THistoryEntry>& entries)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : entries) {
        nlohmann::json recipients = nlohmann::json::array();
        for (const auto& r : e.Recipients) {
            // Built from the inside out: attempts go into recipients and recipients into the
            // entry. Each finished array is moved into its parent, which saves a deep copy and
            // leaves the local unusable afterwards.
            nlohmann::json attempts = nlohmann::json::array();
            for (const auto& a : r.Attempts)
                attempts.push_back({{"time", FormatLocalTime(a.Time)},
                                    {"unix_time", static_cast<int64_t>(a.Time)},
                                    {"outcome", a.Outcome},
                                    {"answer", a.Answer}});
            recipients.push_back({{"recipient", r.Recipient},
                                  {"state", r.State},
                                  {"next_attempt", r.NextAttempt ? nlohmann::json(FormatLocalTime(*r.NextAttempt))
                                                                 : nlohmann::json(nullptr)},
                                  {"held_reason", r.HeldReason},
                                  {"attempts", std::move(attempts)}});
        }
        list.push_back({{"channel", HistoryChannelName(e.Key.first)},
                        {"channel_code", static_cast<int>(e.Key.first)},
                        {"auto_forward_id", e.Key.second},
                        {"complete", e.Complete},
                        {"left_queue", e.MarkReached},
                        {"recipients", std::move(recipients)}});
    }
    // Answers are kept escaped, but may still hold bytes that are not UTF-8.
    return nlohmann::json{{"entries", std::move(list)}}.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n";
}

std::vector<THistoryEntry> HistoryFor(TDeliveryHistory& history, const std::string& query, std::time_t now)
{
    std::vector<THistoryEntry> found;
    // Eighteen digits always fit a 64-bit integer, so stoll cannot overflow; a longer run of
    // digits is searched as recipient text only.
    const bool number = !query.empty() && query.size() <= 18 &&
                        std::all_of(query.begin(), query.end(), [](unsigned char c) { return std::isdigit(c); });
    if (number)
        found = history.EntriesOf(std::stoll(query));
    // Runs for numbers too, since digits may also be part of a phone number. An entry already
    // found by its ID is skipped by Key, so it is listed once, ahead of the recipient matches.
    for (auto& e : history.FindByRecipient(query, TDeliveryHistory::SearchStart(now)))
        if (std::none_of(found.begin(), found.end(), [&](const THistoryEntry& f) { return f.Key == e.Key; }))
            found.push_back(std::move(e));
    return found;
}
