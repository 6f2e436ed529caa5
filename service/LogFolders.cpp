/*
 * Makes shared folders and prunes logs through open descriptors, so that names are resolved inside
 * the folder already opened. CreateSharedFolder climbs to the nearest existing ancestor, then
 * makes each missing level and hands its descriptor on as the next parent. PruneLogFiles gets the
 * counted names from CountedFiles in sorted order and deletes from the front; its rules, a name
 * test and a keep list, come from the two functions at the end. Errors leave as exceptions, except
 * from PrepareLogsForCycle, which notes them.
 */
#include "service/LogFolders.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "common/BwActivityLogs.h"
#include "common/CommandChannel.h"
#include "common/SafeFiles.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// A folder just made: shared with the administrators (group orvalet, 02770)
// when that group exists, whatever the umask.
void ShareNewFolder(int fd)
{
    auto group = AdministratorGroup();
    if (!group)
        return;
    // Root changes the group only: -1 leaves the owner as it is. Any other user depends on the
    // folder having inherited the group.
    if (::geteuid() == 0 && ::fchown(fd, static_cast<uid_t>(-1), *group) != 0)
        return;
    struct stat st{};
    // Without this test, 02770 could give write access to some other group. The leading 2 is the
    // set-group-ID bit, which makes entries created inside take the folder's group.
    if (::fstat(fd, &st) == 0 && st.st_gid == *group)
        (void)::fchmod(fd, 02770);
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool EndsWithIgnoringCase(const std::string& name, const std::string& suffix)
{
    // Only the name is lowered, so the suffix must be lower case. A bare ".log" fails, since the
    // name must be longer than the suffix.
    return name.size() > suffix.size() && Lower(name.substr(name.size() - suffix.size())) == suffix;
}

// "<prefix>yyyy-mm-dd<suffix>", exactly.
bool IsDatedName(const std::string& name, const std::string& prefix, const std::string& suffix)
{
    static const std::string kShape = "dddd-dd-dd";
    // The length test comes first so that the offsets stay in range: "Orvalet2024-05-01.log" is 7
    // + 10 + 4 = 21 characters. Only the shape counts; "2024-99-99" passes too.
    if (name.size() != prefix.size() + kShape.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        char c = name[prefix.size() + i];
        if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != '-')
            return false;
    }
    return true;
}

// The plain files of the folder whose names count, sorted ignoring case.
std::vector<std::string> CountedFiles(int dirFd, const TLogPruning& pruning)
{
    // closedir also closes the descriptor it was given, and dirFd is still needed for fstatat and
    // unlinkat, so the listing works on a duplicate.
    TFileHandle copy(::dup(dirFd));
    struct TCloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, TCloseDir> dir(copy.Get() >= 0 ? ::fdopendir(copy.Get()) : nullptr);
    if (!dir)
        Fail("cannot list the log folder");
    (void)copy.Release();  // the DIR owns it now
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        struct stat st{};
        if (name[0] == '.' || !pruning.Counts(name) || ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string la = Lower(a), lb = Lower(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

}  // namespace

void CreateSharedFolder(const std::string& folder)
{
    fs::path target = fs::path(folder).lexically_normal();
    if (target.has_relative_path() && !target.has_filename())
        target = target.parent_path();
    std::vector<std::string> missing;
    fs::path existing = target;
    std::error_code ec;
    // Collects names deepest first: for "/srv/a/b" with only "/srv" present, missing is {b, a},
    // hence the reverse walk below. A relative path may end empty, meaning the current folder.
    while (!fs::exists(existing, ec) && existing.has_relative_path()) {
        missing.push_back(existing.filename().string());
        existing = existing.parent_path();
    }
    if (missing.empty())
        return;
    if (existing.empty())
        existing = ".";
    try {
        TSafeFolder parent = OpenSafeFolder(existing.string(), true);
        for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
            // Made through the parent's descriptor, never through a link; one
            // that root makes in the service's folder goes to its owner.
            bool made = false;
            TSafeFolder child = MakeFolderIn(parent, *name, 0770, &made);
            if (made)
                ShareNewFolder(child.Fd.Get());
            parent = std::move(child);
        }
    } catch (const ESafeFileError& e) {
        throw std::system_error(EACCES, std::generic_category(), std::string("cannot create the folder ") + e.what());
    }
}

void PrepareLogsForCycle(const std::string& logFolder)
{
    ResetLogWriteFailureNotice();
    try {
        if (!logFolder.empty())
            CreateSharedFolder(logFolder);
    } catch (const std::exception& e) {
        NoteLogWriteFailure(logFolder, e.what());
    }
}

void PruneLogFiles(const std::string& folder, const TLogPruning& pruning, long long keep)
{
    TFileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Get() < 0) {
        if (errno == ENOENT)
            return;
        Fail("cannot open the log folder " + folder);
    }
    std::vector<std::string> names = CountedFiles(dir.Get(), pruning);
    // Signed arithmetic lets 3 files with keep 10 give -7, so nothing goes; 12 files give 2. A
    // negative keep acts as 0.
    long long excess = static_cast<long long>(names.size()) - std::max<long long>(keep, 0);
    for (const auto& name : names) {
        if (excess <= 0)
            break;
        // A kept file does not lower excess, so a later name, if there is one, is deleted in its
        // place.
        if (std::find(pruning.Keep.begin(), pruning.Keep.end(), name) != pruning.Keep.end())
            continue;
        if (::unlinkat(dir.Get(), name.c_str(), 0) != 0 && errno != ENOENT)
            Fail("cannot delete " + folder + "/" + name);
        --excess;
    }
}

TLogPruning LogFolderPruning(const std::string& today)
{
    return {[](const std::string& name) { return EndsWithIgnoringCase(name, ".log"); },
            {"Orvalet" + today + ".log", "Errors-" + today + ".log"}};
}

TLogPruning DataFolderPruning(const std::string& today)
{
    // Stricter than the Logs folder's rule, and case-sensitive: "Orvalet.log" has no date and is
    // left alone.
    return {[](const std::string& name) {
                return IsDatedName(name, "Orvalet", ".log") || IsDatedName(name, "SMSLog", ".txt");
            },
            {"Orvalet" + today + ".log", "SMSLog" + today + ".txt"}};
}
