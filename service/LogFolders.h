#pragma once
// The service's folders and the upkeep of its log files: folders made with
// their final mode, the Logs folder brought back when it went missing, and
// the pruning of old logs. Everything works through folder descriptors and
// never follows a symbolic link in place of a folder or a log.
#include <functional>
#include <string>
#include <vector>

// Creates the folder and any missing parents. Each folder made here gets its
// final mode through its own descriptor: where the group `orvalet` exists,
// that group (given by root, or inherited as the service's own group) and
// 02770: shared with the administrators, who edit templates and read and
// delete logs. Without the group, the umask's mode. Throws std::system_error.
void CreateSharedFolder(const std::string& folder);

// At the start of a cycle: the Logs folder is created again when it went
// missing, and a log line that cannot be written is reported on standard
// error once more. Never throws.
void PrepareLogsForCycle(const std::string& logFolder);

// One pruning: which names count, and which are kept whatever the count
// says (the current day's).
struct TLogPruning {
    std::function<bool(const std::string&)> Counts;
    std::vector<std::string> Keep;
};

// Keeps the newest `keep` files of the folder that count: the names are
// sorted ignoring case and the first (count - keep) are deleted, skipping
// the files of the Keep list. Only plain files are touched. Throws
// std::system_error when the folder cannot be read.
void PruneLogFiles(const std::string& folder, const TLogPruning& pruning, long long keep);

// The rules of the service's two log folders for the day "yyyy-mm-dd":
// every "*.log" of the Logs folder (activity and error logs); the processor
// logs "Orvalet<date>.log" and SMS logs "SMSLog<date>.txt" of the data folder.
TLogPruning LogFolderPruning(const std::string& today);
TLogPruning DataFolderPruning(const std::string& today);
