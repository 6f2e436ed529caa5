#pragma once
// Files and folders that the programs create or rewrite in a folder others
// may write to (the data folder is shared with the group orvalet): each is
// opened relative to its folder's descriptor without following a symbolic
// link, checked to be what it should be (a regular file with no other name,
// or a real folder, with the expected owner) and given its owner and mode
// through its own descriptor, never by path. So a member of the group who
// puts a link or a hard link where a file should be cannot make root (or the
// service) write anywhere else.
//
// The rules, for a file or folder found in place:
//   - a symbolic link is refused (O_NOFOLLOW), so is anything but a regular
//     file (a pipe, a device, a socket) or, for a file, a second name (a hard
//     link: the same file may live outside the folder);
//   - run as root, the file or folder must belong to root or to the folder's
//     owner; anyone else is held to the kernel's own permission checks.
// And for one created here:
//   - a file is created exclusively (O_EXCL) with the mode asked for, less
//     the umask;
//   - run as root in a folder that others may write (another owner, or group
//     or others may write it), it is handed to the folder's owner and group
//     with the mode asked for less the bits for others (fchown, fchmod), so
//     that the service and the administrators go on using it.
// Every failure throws ESafeFileError, whose text says in words why.
#include <sys/stat.h>
#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <utility>

class ESafeFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An owned file descriptor, closed with the object.
class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(int fd) : FFd(fd) {}
    ~TFileHandle() { Reset(); }
    TFileHandle(TFileHandle&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
    TFileHandle& operator=(TFileHandle&& other) noexcept
    {
        if (this != &other) {
            Reset();
            FFd = std::exchange(other.FFd, -1);
        }
        return *this;
    }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Release() { return std::exchange(FFd, -1); }
    void Reset();

private:
    int FFd = -1;
};

// A folder held open: whatever is renamed meanwhile, what is opened through
// it stays in it.
struct TSafeFolder {
    TFileHandle Fd;     // O_PATH descriptor of the folder
    std::string Path;   // as given, for messages
    struct stat Info {};

    // Another owner than the process, or writable by its group or others.
    bool SharedWithOthers() const;
};

// Opens the folder at path; a symbolic link in place of its last part is
// not followed, unless followLink (a folder above the shared ones, such as
// data_root, which an administrator may have made a link). Throws
// ESafeFileError.
TSafeFolder OpenSafeFolder(const std::string& path, bool followLink = false);

// What OpenInFolder should do.
struct TSafeFileRequest {
    int Access = 0;             // O_WRONLY or O_RDWR, with O_APPEND when wanted
    bool Create = true;         // create the file when it is missing
    bool CreateOnly = false;    // fail when it exists already
    mode_t Mode = 0666;         // a new file's mode (see above)
};

struct TSafeFile {
    TFileHandle Fd;
    bool Created = false;
    struct stat Info {};  // after the checks (and the hand-over)
};

// Opens (or creates) name, a plain name without "/", in the folder for
// writing, following the rules above. Throws ESafeFileError naming the file.
TSafeFile OpenInFolder(const TSafeFolder& folder, const std::string& name, const TSafeFileRequest& request);

// Checks a file found under name in the folder without opening it: missing
// is fine, anything the rules above refuse throws ESafeFileError. For files a
// library opens by path after this check (the ledger's companions).
void CheckFileInFolder(const TSafeFolder& folder, const std::string& name);

// Creates the folder name in parent with the mode (less the umask), or opens
// it when it is there, following the rules above (a folder root makes in a
// shared folder is handed to the parent's owner and group with the mode
// given). *created says whether it was made here. Throws ESafeFileError.
TSafeFolder MakeFolderIn(const TSafeFolder& parent, const std::string& name, mode_t mode, bool* created = nullptr);

// "dir/name" -> {"dir", "name"}; "name" -> {".", "name"}; "/name" -> {"/", "name"}.
std::pair<std::string, std::string> SplitFolderAndName(const std::string& path);
