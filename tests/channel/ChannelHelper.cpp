// A stand-alone end of the command channel for the channel tests.
//
//   channel_helper listen <runtime_dir> <port> <record_file> [<admin_gid>|-]
//       listens until SIGTERM; appends "<type> <hex bytes>" per message to the
//       record file; sends "READY=1" to $NOTIFY_SOCKET once listening.
//   channel_helper send <runtime_dir> <port> <type> <hex bytes> <uid> <gid> [<extra_gid>]
//       drops to the user and groups given, sends, prints the delivered count.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "common/CommandChannel.h"

namespace {

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

void NotifyReady()
{
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path)
        return;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    ::sendto(fd, "READY=1", 7, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
}

int Listen(char** argv, int argc)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::string record = argv[4];
    std::optional<gid_t> group;
    if (argc > 5 && std::string(argv[5]) != "-")
        group = static_cast<gid_t>(std::stoul(argv[5]));
    TCommandChannelListener listener(
        argv[3],
        [record](int type, const std::string& bytes) {
            std::ofstream(record, std::ios::app) << type << ' ' << Hex(bytes) << '\n';
        },
        argv[2], group);
    try {
        listener.Start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    NotifyReady();
    int sig = 0;
    sigwait(&stop, &sig);
    listener.Stop();
    return 0;
}

int Send(char** argv, int argc)
{
    std::vector<gid_t> extra;
    if (argc > 8)
        extra.push_back(static_cast<gid_t>(std::stoul(argv[8])));
    gid_t gid = static_cast<gid_t>(std::stoul(argv[7]));
    uid_t uid = static_cast<uid_t>(std::stoul(argv[6]));
    if (::setgroups(extra.size(), extra.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        std::perror("dropping privileges");
        return 100;
    }
    TSendResult r = SendCommand(argv[2], argv[3], std::stoi(argv[4]), Unhex(argv[5]));
    std::printf("%d\n", r.Delivered);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "listen" && argc >= 5)
        return Listen(argv, argc);
    if (mode == "send" && argc >= 8)
        return Send(argv, argc);
    std::fprintf(stderr, "usage: see the top of ChannelHelper.cpp\n");
    return 2;
}
