#pragma once
// This computer's own IPv4 address, used as the Quorvel 5 Server address when
// the local setting server_address is empty.
#include <string>
#include <vector>

struct TInterfaceAddress {
    std::string Address;  // dotted IPv4 text
    bool Up = false;
    bool Loopback = false;
};

// The first IPv4 address of an interface that is up, taking network
// interfaces before the loopback interface; empty when there is none. Asks
// the kernel through an IPv4 socket (no netlink), so it works inside the
// service's sandbox.
std::string GetLocalIPAddress();

// The choice GetLocalIPAddress makes, over a list in the system's order.
std::string ChooseLocalIPAddress(const std::vector<TInterfaceAddress>& addresses);
