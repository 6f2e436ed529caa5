/*
 * Supplies the system-level steps that both ends of the channel are built from: owning
 * descriptors, preparing and checking the port folder, listing sockets, reading peer credentials
 * and laying out packets. Preparing the folder and building an address throw ECommandChannelError,
 * while the checks and readers report through their results, so a caller can pass over one socket
 * and go on. Nothing is remembered between calls apart from the descriptor in a TFd. SystemError
 * reads errno, so it has to follow the failing call directly.
 */
#include "common/CommandChannelSupport.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace channel {

void TFd::Reset()
{
    if (FFd >= 0)
        ::close(FFd);
    // Marks the holder as empty, so a later Reset() or the destructor does not close a number the
    // system has since given to another file.
    FFd = -1;
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string PortFolder(const std::string& runtimeDir, const std::string& port)
{
    std::string folder = runtimeDir;
    // With port O6, both /run/x and /run/x/ give /run/x/O6.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + port;
}

namespace {

void MakeFolder(const std::string& path, mode_t mode)
{
    // Creating first and looking at the error afterwards lets two processes start together: the
    // later one gets EEXIST and goes on. An existing folder keeps its mode.
    if (::mkdir(path.c_str(), mode) == 0) {
        ::chmod(path.c_str(), mode);  // exact mode, whatever the umask
        return;
    }
    if (errno != EEXIST)
        throw ECommandChannelError(SystemError("cannot create " + path));
}

void MakeFolderWithParents(const std::string& path, mode_t mode)
{
    // The search starts after the leading slash. For /run/a/b the loop makes /run and /run/a, and
    // the last call makes /run/a/b with the given mode.
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        MakeFolder(path.substr(0, pos), 0755);
    MakeFolder(path, mode);
}

// The packaged service runs as the user `orvalet`; its port folder is its own.
bool IsServiceUser(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    char buf[4096];
    return ::getpwnam_r("orvalet", &entry, buf, sizeof buf, &found) == 0 && found && found->pw_uid == uid;
}

}  // namespace

std::string CheckPortFolder(const std::string& folder)
{
    struct stat st{};
    // lstat looks at the name itself, so a symbolic link is turned down below even when it points
    // to a folder.
    if (::lstat(folder.c_str(), &st) != 0)
        return SystemError(folder);
    if (!S_ISDIR(st.st_mode))
        return folder + " is not a folder";
    // The third case serves a sender run by root or an administrator, who finds the folder owned
    // by the service's user.
    if (st.st_uid != 0 && st.st_uid != ::geteuid() && !IsServiceUser(st.st_uid))
        return folder + " belongs to another user";
    if (st.st_mode & S_IWOTH)
        return folder + " is writable by others";
    return {};
}

void PreparePortFolder(const std::string& runtimeDir, const std::string& port, std::optional<gid_t> adminGroup)
{
    if (runtimeDir.empty() || runtimeDir[0] != '/')
        throw ECommandChannelError("the runtime folder must be an absolute path: '" + runtimeDir + "'");
    // The port becomes a single path component; a name such as ".." would lead out of the runtime
    // folder.
    if (port.empty() || port.find('/') != std::string::npos || port[0] == '.')
        throw ECommandChannelError("invalid port name '" + port + "'");
    std::string folder = PortFolder(runtimeDir, port);
    MakeFolderWithParents(runtimeDir, 0755);
    struct stat before{};
    // Noted before MakeFolder, so that the group is set only on a folder that was missing; one set
    // up earlier keeps its group.
    bool existed = ::lstat(folder.c_str(), &before) == 0;
    MakeFolder(folder, 0750);
    if (!existed && adminGroup)
        (void)::chown(folder.c_str(), static_cast<uid_t>(-1), *adminGroup);  // best effort
    std::string problem = CheckPortFolder(folder);
    if (!problem.empty())
        throw ECommandChannelError(problem);
}

std::vector<std::string> ListSockets(const std::string& folder, std::string* problem)
{
    std::vector<std::string> names;
    struct TCloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, TCloseDir> dir(::opendir(folder.c_str()));
    if (!dir) {
        if (problem && errno == EACCES)
            *problem = folder + ": permission denied; only root, the service's user and members of the group "
                                "orvalet may send commands to the service";
        else if (problem && errno != ENOENT)
            *problem = SystemError(folder);
        return names;
    }
    while (dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0 && name[0] != '.')
            names.push_back(name);
    }
    // readdir promises no order, so sorting makes the order of delivery repeatable. It compares
    // text, which puts 10-1.sock before 9-1.sock.
    std::sort(names.begin(), names.end());
    return names;
}

pid_t SocketOwnerPid(const std::string& socketName)
{
    pid_t pid = 0;
    std::size_t i = 0;
    for (; i < socketName.size() && socketName[i] >= '0' && socketName[i] <= '9' && i < 10; ++i)
        pid = pid * 10 + (socketName[i] - '0');
    // The digits must be followed by a dash: 4121-3.sock gives 4121, while 12.sock and x.sock give
    // 0.
    if (i == 0 || i >= socketName.size() || socketName[i] != '-')
        return 0;
    return pid;
}

// Signal 0 only tests for the process. EPERM means it exists under another user, so ESRCH alone
// counts as gone. Zero and negative values are kept from kill, which would take them for process
// groups.
bool ProcessGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

std::optional<TChannelPeer> ReadPeer(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return std::nullopt;
    TChannelPeer peer{cred.pid, cred.uid, cred.gid, {}};
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // When the buffer is too small the kernel fails with ERANGE and puts the needed size in
        // glen, which sizes the next attempt. If the groups cannot be read, the peer is still
        // returned without them, and its primary group alone can match.
        socklen_t glen = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen) == 0) {
            groups.resize(glen / sizeof(gid_t));
            peer.Groups = std::move(groups);
            break;
        }
        if (errno != ERANGE)
            break;
        groups.resize(glen / sizeof(gid_t) + 1);
    }
    return peer;
}

sockaddr_un MakeAddress(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The closing zero has to fit as well: Linux gives sun_path 108 bytes, so the longest path has
    // 107 characters.
    if (path.size() >= sizeof addr.sun_path)
        throw ECommandChannelError("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

std::string EncodePacket(int type, const std::string& bytes)
{
    auto t = static_cast<uint32_t>(type);
    std::string packet;
    // Shifting puts the lowest byte first whatever the machine's own byte order: type 258 becomes
    // 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        packet += static_cast<char>((t >> shift) & 0xFF);
    return packet + bytes;
}

bool DecodePacket(const std::string& packet, int& type, std::string& bytes)
{
    // Exactly four bytes are valid and mean an empty message.
    if (packet.size() < 4)
        return false;
    uint32_t t = 0;
    // Without the unsigned char step, a byte of 0x80 or more could be sign-extended and set the
    // bits above its own.
    for (int i = 0; i < 4; ++i)
        t |= static_cast<uint32_t>(static_cast<unsigned char>(packet[i])) << (8 * i);
    type = static_cast<int>(t);
    bytes = packet.substr(4);
    return true;
}

}  // namespace channel
