/*
 * Opens, creates and checks files and folders by name inside a folder held open as a descriptor. A
 * caller first gets a TSafeFolder, from OpenSafeFolder for a path or MakeFolderIn for a subfolder,
 * then passes it to OpenInFolder or CheckFileInFolder; SplitFolderAndName cuts a path into the two
 * parts these need. The folder's owner and mode are read when it is opened and decide the later
 * owner checks and hand-overs. Many failure texts come from errno, so nothing that may change it
 * belongs between a call and its Refuse.
 */
#include "common/SafeFiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void TFileHandle::Reset()
{
    if (FFd >= 0)
        ::close(FFd);
    // With -1 stored, a second Reset or the destructor closes nothing; the old number may by then
    // belong to another open file.
    FFd = -1;
}

namespace {

const char* const kNotPlain = "it is not a plain file (a folder, a pipe, a device or a socket); not written";

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Builds text for messages; the opening itself goes through the folder's descriptor.
std::string Joined(const TSafeFolder& folder, const std::string& name)
{
    if (folder.Path.empty() || folder.Path == ".")
        return name;
    return folder.Path.back() == '/' ? folder.Path + name : folder.Path + "/" + name;
}

std::string UserName(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    char buf[4096];
    // pw_name points into buf, so it is copied into the result before buf goes. An unknown user,
    // or an entry too long for buf, falls through to the number.
    if (::getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found)
        return found->pw_name;
    return "user id " + std::to_string(uid);
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why)
{
    throw ESafeFileError(Quoted(path) + ": " + why);
}

// Why an open or a mkdir failed, in words; a link in the way says so.
std::string Reason(int error)
{
    if (error == ELOOP)
        return "it is a symbolic link, which is not followed";
    // ENXIO is what opening a pipe for writing gives under O_NONBLOCK when nobody reads it; EISDIR
    // comes from opening a folder for writing.
    if (error == ENXIO || error == ENODEV || error == EISDIR || error == ETXTBSY)
        return kNotPlain;
    return std::strerror(error);
}

// Root writes only what belongs to root or to the folder's owner; anyone else
// is held to the kernel's permission checks.
void CheckOwner(const TSafeFolder& folder, const std::string& path, const struct stat& st)
{
    // With a folder owned by user 1001, root accepts files of user 0 and 1001 and refuses one of
    // user 1002.
    if (::geteuid() != 0 || st.st_uid == 0 || st.st_uid == folder.Info.st_uid)
        return;
    Refuse(path, "it belongs to " + UserName(st.st_uid) + ", not to root or to " + UserName(folder.Info.st_uid) +
                     " (the folder's owner); not written by root");
}

void CheckRegularFile(const TSafeFolder& folder, const std::string& path, const struct stat& st)
{
    // The type is tested before the link count, since a folder often has several links and would
    // be reported as a hard link.
    if (!S_ISREG(st.st_mode))
        Refuse(path, kNotPlain);
    if (st.st_nlink != 1)
        Refuse(path, "it has another name (a hard link, " + std::to_string(st.st_nlink) +
                         " names); the same file may be outside the folder, so it is not written");
    CheckOwner(folder, path, st);
}

// Whether what root creates in this folder goes to the folder's owner.
bool HandOverToFolderOwner(const TSafeFolder& folder) { return ::geteuid() == 0 && folder.SharedWithOthers(); }

void HandOver(int fd, const TSafeFolder& folder, const std::string& path, mode_t mode)
{
    // fchmod ignores the umask, so the mode is set exactly. It comes second because a change of
    // owner may clear set-id bits.
    if (::fchown(fd, folder.Info.st_uid, folder.Info.st_gid) != 0 || ::fchmod(fd, mode) != 0)
        Refuse(path, std::string("cannot give it to the folder's owner: ") + std::strerror(errno));
}

TSafeFolder FolderFrom(TFileHandle fd, const std::string& path)
{
    TSafeFolder folder;
    folder.Fd = std::move(fd);
    folder.Path = path;
    if (::fstat(folder.Fd.Get(), &folder.Info) != 0)
        Refuse(path, std::strerror(errno));
    if (!S_ISDIR(folder.Info.st_mode))
        Refuse(path, "it is not a folder");
    return folder;
}

}  // namespace

bool TSafeFolder::SharedWithOthers() const
{
    // Mode 0775 has the group write bit (0020) and counts as shared; 0755 does not, unless the
    // owner differs.
    return Info.st_uid != ::geteuid() || (Info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::pair<std::string, std::string> SplitFolderAndName(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    // A path ending in a slash gives an empty name, "a/" becoming {"a", ""}, which CheckName then
    // refuses.
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

TSafeFolder OpenSafeFolder(const std::string& path, bool followLink)
{
    // O_PATH needs no read permission on the folder and is enough for fstat and the *at calls.
    // With O_DIRECTORY, a link that is not followed fails with ENOTDIR, hence the wording below.
    TFileHandle fd(::open(path.c_str(), O_PATH | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW) | O_CLOEXEC));
    if (!fd.Valid())
        Refuse(path, errno == ENOTDIR ? "it is not a folder (or a link in place of one)" : Reason(errno));
    return FolderFrom(std::move(fd), path);
}

namespace {

// Opens the existing file, or -1 with errno (ENOENT when it is missing).
int OpenExisting(const TSafeFolder& folder, const std::string& name, int access)
{
    return ::openat(folder.Fd.Get(), name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int CreateNew(const TSafeFolder& folder, const std::string& name, int access, mode_t mode)
{
    return ::openat(folder.Fd.Get(), name.c_str(),
                    access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
}

void CheckName(const TSafeFolder& folder, const std::string& name)
{
    // A slash or ".." could lead out of the folder even relative to its descriptor, and O_NOFOLLOW
    // guards only the last part of a path.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        Refuse(Joined(folder, name), "not a plain file name");
}

}  // namespace

TSafeFile OpenInFolder(const TSafeFolder& folder, const std::string& name, const TSafeFileRequest& request)
{
    CheckName(folder, name);
    const std::string path = Joined(folder, name);
    TSafeFile file;
    // Two tries: a file that appears between "missing" and "create" (another
    // writer, say) is opened as found.
    for (int attempt = 0; attempt < 2 && !file.Fd.Valid(); ++attempt) {
        if (!request.CreateOnly) {
            file.Fd = TFileHandle(OpenExisting(folder, name, request.Access));
            // Only a missing file that may be created goes on to CreateNew. errno is still the
            // open's here, as assigning to an empty handle closes nothing.
            if (file.Fd.Valid() || errno != ENOENT || !request.Create)
                break;
        }
        file.Fd = TFileHandle(CreateNew(folder, name, request.Access, request.Mode));
        file.Created = file.Fd.Valid();
        // EEXIST means the file appeared after the look-up, so the loop goes round to open it;
        // with CreateOnly it is the final answer.
        if (!file.Fd.Valid() && (errno != EEXIST || request.CreateOnly))
            break;
    }
    if (!file.Fd.Valid())
        Refuse(path, Reason(errno));
    if (::fstat(file.Fd.Get(), &file.Info) != 0)
        Refuse(path, std::strerror(errno));
    if (file.Created && HandOverToFolderOwner(folder)) {
        // The default 0666 & 0770 gives 0660. Info is read again because owner and mode have just
        // changed.
        HandOver(file.Fd.Get(), folder, path, request.Mode & 0770);
        ::fstat(file.Fd.Get(), &file.Info);
    }
    // Judges the descriptor already open, so renaming another file into place cannot change what
    // was checked.
    CheckRegularFile(folder, path, file.Info);
    // Writes to a regular file never block; the flag only kept the open
    // from waiting on a pipe.
    ::fcntl(file.Fd.Get(), F_SETFL, ::fcntl(file.Fd.Get(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

void CheckFileInFolder(const TSafeFolder& folder, const std::string& name)
{
    CheckName(folder, name);
    struct stat st{};
    // Without AT_SYMLINK_NOFOLLOW this would describe a link's target and the S_ISLNK test could
    // never match.
    if (::fstatat(folder.Fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        Refuse(Joined(folder, name), std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode))
        Refuse(Joined(folder, name), Reason(ELOOP));
    CheckRegularFile(folder, Joined(folder, name), st);
}

TSafeFolder MakeFolderIn(const TSafeFolder& parent, const std::string& name, mode_t mode, bool* created)
{
    CheckName(parent, name);
    const std::string path = Joined(parent, name);
    const bool made = ::mkdirat(parent.Fd.Get(), name.c_str(), mode) == 0;
    // EEXIST is no failure yet: whatever has the name is opened and checked below.
    if (!made && errno != EEXIST)
        Refuse(path, "cannot create the folder: " + Reason(errno));
    // O_RDONLY rather than O_PATH, because fchown and fchmod fail on an O_PATH descriptor.
    TFileHandle fd(::openat(parent.Fd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid())
        Refuse(path, errno == ENOTDIR ? "it is not a folder (or a link in place of one)" : Reason(errno));
    // A folder found in place keeps its owner and mode and has to pass CheckOwner as it is.
    if (made && HandOverToFolderOwner(parent))
        HandOver(fd.Get(), parent, path, mode);
    TSafeFolder folder = FolderFrom(std::move(fd), path);
    CheckOwner(parent, path, folder.Info);
    if (created)
        *created = made;
    return folder;
}
