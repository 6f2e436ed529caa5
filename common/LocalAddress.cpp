#include "common/LocalAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

#include "common/SafeFiles.h"

namespace {

// The interfaces' IPv4 addresses in the system's order, through the
// SIOCGIFCONF and SIOCGIFFLAGS requests of an ordinary IPv4 socket. Unlike
// getifaddrs(), this needs no netlink socket, which the service's sandbox
// does not allow (RestrictAddressFamilies), and it sends nothing.
std::vector<TInterfaceAddress> ListIPv4Addresses()
{
    std::vector<TInterfaceAddress> list;
    TFileHandle fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return list;
    std::vector<ifreq> requests(32);
    ifconf conf{};
    for (;;) {
        conf.ifc_len = static_cast<int>(requests.size() * sizeof(ifreq));
        conf.ifc_req = requests.data();
        if (::ioctl(fd.Get(), SIOCGIFCONF, &conf) != 0)
            return list;
        // A full buffer may have cut the list short: ask again with more room.
        if (static_cast<std::size_t>(conf.ifc_len) < requests.size() * sizeof(ifreq) || requests.size() >= 4096)
            break;
        requests.resize(requests.size() * 2);
    }
    const std::size_t count = static_cast<std::size_t>(conf.ifc_len) / sizeof(ifreq);
    for (std::size_t i = 0; i < count; ++i) {
        const ifreq& r = requests[i];
        if (r.ifr_addr.sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        sockaddr_in in{};
        std::memcpy(&in, &r.ifr_addr, sizeof in);
        if (!::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text))
            continue;
        ifreq flags{};
        std::memcpy(flags.ifr_name, r.ifr_name, sizeof flags.ifr_name);
        if (::ioctl(fd.Get(), SIOCGIFFLAGS, &flags) != 0)
            continue;
        list.push_back({text, (flags.ifr_flags & IFF_UP) != 0, (flags.ifr_flags & IFF_LOOPBACK) != 0});
    }
    return list;
}

}  // namespace

std::string ChooseLocalIPAddress(const std::vector<TInterfaceAddress>& addresses)
{
    // Like the host's own address list, network interfaces come first; the
    // loopback address stands in only on a computer without a network.
    for (bool loopback : {false, true})
        for (const auto& a : addresses)
            if (a.Up && a.Loopback == loopback)
                return a.Address;
    return {};
}

std::string GetLocalIPAddress() { return ChooseLocalIPAddress(ListIPv4Addresses()); }
