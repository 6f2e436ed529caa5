#include "common/LocalAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>

namespace {

std::vector<TInterfaceAddress> ListIPv4Addresses()
{
    std::vector<TInterfaceAddress> list;
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        return list;
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> all(raw, &::freeifaddrs);
    for (ifaddrs* a = all.get(); a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            continue;
        list.push_back({text, (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0});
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
