/*
 * Joins folder and log file paths as text, without touching the disk or creating a folder. Folders
 * passed in may end in a slash or not.
 */
#include "common/DataFolder.h"

#include "common/LocalSettings.h"

namespace {

std::string WithTrailingSeparator(const std::string& path)
{
    // Both "/srv" and "/srv/" give "/srv/"; an empty path gives "/".
    return !path.empty() && path.back() == '/' ? path : path + "/";
}

}  // namespace

std::string DataFolderIn(const std::string& root) { return WithTrailingSeparator(root) + "Brellwick Software/Orvalet6"; }

std::string DataFolder() { return DataFolderIn(LocalSettings().Text("data_root")); }

std::string LogFolderIn(const std::string& dataFolder) { return WithTrailingSeparator(dataFolder) + "Logs"; }

std::string OrvaletLogIn(const std::string& folder, const std::string& date)
{
    return WithTrailingSeparator(folder) + "Orvalet" + date + ".log";
}

std::string SMSLogIn(const std::string& dataFolder, const std::string& date)
{
    return WithTrailingSeparator(dataFolder) + "SMSLog" + date + ".txt";
}
