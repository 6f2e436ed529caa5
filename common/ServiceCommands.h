#pragma once
// What the Manager (or `Orvalet6 --send-now`) says to the service over the
// command channel (message type 0), and what the service answers.
//
//   "SEND_NOW" runs a cycle, then answers "SENT" (it reached the database),
//              "BUSY" (another cycle was under way and goes on) or "NOT_SENT"
//              (the database could not be reached, or the service is stopping);
//   "STATUS"   answers at once "RUNNING" (between cycles) or "PROCESSING".
//
// A service that answers nothing (an older one) still acknowledges.
namespace service_commands {

inline constexpr const char* kSendNow = "SEND_NOW";
inline constexpr const char* kStatus = "STATUS";

inline constexpr const char* kSent = "SENT";
inline constexpr const char* kBusy = "BUSY";
inline constexpr const char* kNotSent = "NOT_SENT";
inline constexpr const char* kRunning = "RUNNING";
inline constexpr const char* kProcessing = "PROCESSING";

}  // namespace service_commands
