#pragma once
// Building blocks of the command channel (CommandChannel.cpp): descriptors,
// the port folder, peer credentials and the packet layout.
#include <optional>
#include <string>
#include <sys/types.h>
#include <sys/un.h>
#include <vector>

#include "common/CommandChannel.h"

namespace channel {

// An owned file descriptor.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(TFd&& other) noexcept : FFd(other.Release()) {}
    TFd& operator=(TFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            FFd = other.Release();
        }
        return *this;
    }
    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Release()
    {
        int fd = FFd;
        FFd = -1;
        return fd;
    }
    void Reset();

private:
    int FFd = -1;
};

// Text of errno with a prefix.
std::string SystemError(const std::string& what);

// <runtimeDir>/<port>
std::string PortFolder(const std::string& runtimeDir, const std::string& port);

// Creates the runtime folder (0755) and the port folder (0750, group
// adminGroup) when missing and makes sure the port folder is a real folder of
// root, this user or the service's user orvalet that nobody else may write
// to. Throws ECommandChannelError.
void PreparePortFolder(const std::string& runtimeDir, const std::string& port, std::optional<gid_t> adminGroup);

// Empty when the existing port folder is safe to use, else the reason.
std::string CheckPortFolder(const std::string& folder);

// The socket files in the folder ("<pid>-<n>.sock"), sorted by name. A
// folder that cannot be read (no permission) gives none, and the reason in
// *problem when asked for.
std::vector<std::string> ListSockets(const std::string& folder, std::string* problem = nullptr);

// The pid in a socket name, 0 when the name has none.
pid_t SocketOwnerPid(const std::string& socketName);

// True when no process with that pid exists.
bool ProcessGone(pid_t pid);

// The credentials of the process at the other end of a connected socket.
std::optional<TChannelPeer> ReadPeer(int fd);

// A socket address for the path; throws ECommandChannelError when too long.
sockaddr_un MakeAddress(const std::string& path);

// Type (32-bit little-endian) followed by the bytes.
std::string EncodePacket(int type, const std::string& bytes);
// False when the packet is shorter than its type field.
bool DecodePacket(const std::string& packet, int& type, std::string& bytes);

}  // namespace channel
