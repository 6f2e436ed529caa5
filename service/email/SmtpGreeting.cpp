/*
 * Finds the name for the EHLO greeting by trying sources in order: the configured name, the
 * system's full host name, the address of the route to the mail server, and finally "localhost".
 * An empty string means "nothing found" throughout and moves SmtpGreetingName on to the next
 * source. The host name is kept for the life of the process, the route's address for 30 seconds.
 */
#include "service/email/SmtpGreeting.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <regex>

namespace {

struct TAddrInfoDeleter {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using TAddrInfo = std::unique_ptr<addrinfo, TAddrInfoDeleter>;

// Owns one descriptor and closes it on every way out of a scope. A negative value from a failed
// socket() may be held and is not closed; copying is disabled because two owners would close the
// same number twice.
class TSocket {
public:
    explicit TSocket(int fd) : FFd(fd) {}
    ~TSocket()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    int Fd() const { return FFd; }

private:
    int FFd;
};

bool IsLocalhostName(const std::string& name)
{
    return name == "localhost" || name.rfind("localhost.", 0) == 0;
}

std::string LookUpFullyQualifiedHostName()
{
    char name[256] = {};
    // One byte less than the array is offered, so the zeroed last byte ends the text even if a
    // long name is cut without a terminator.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    std::string host = name;
    // Only a short name such as "vm" needs the resolver, which may know its canonical form; a name
    // with a dot is taken as it is.
    if (host.find('.') == std::string::npos) {
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
            return {};
        TAddrInfo owner(found);
        host = found && found->ai_canonname ? found->ai_canonname : "";
    }
    // The resolver may return the short name again, so the dot is checked once more. That test
    // also comes first because back() must not be called on an empty string.
    if (host.find('.') == std::string::npos || host.back() == '.' || IsLocalhostName(host) ||
        !IsUsableGreetingName(host))
        return {};
    return host;
}

}  // namespace

std::string FullyQualifiedHostName()
{
    // An empty result is kept too, so a host name set later is noticed only after a restart.
    static const std::string name = LookUpFullyQualifiedHostName();
    return name;
}

std::string AddressLiteral(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text))
            return "[" + std::string(text) + "]";
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text))
            return "[IPv6:" + std::string(text) + "]";
    }
    return {};
}

std::string LocalAddressLiteralTowards(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return {};
    TAddrInfo owner(found);
    for (addrinfo* a = found; a; a = a->ai_next) {
        // Connecting a datagram socket only picks the route and the source
        // address; no packet is sent.
        TSocket probe(socket(a->ai_family, SOCK_DGRAM, 0));
        // An address without a route from here, for example IPv6 on an IPv4-only network, fails to
        // connect and the next one is tried.
        if (probe.Fd() < 0 || connect(probe.Fd(), a->ai_addr, a->ai_addrlen) != 0)
            continue;
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (getsockname(probe.Fd(), reinterpret_cast<sockaddr*>(&local), &length) == 0)
            return AddressLiteral(reinterpret_cast<const sockaddr*>(&local));
    }
    return {};
}

bool IsUsableGreetingName(const std::string& name)
{
    // A label has 1 to 63 characters, at most 1 + 61 + 1, with no hyphen at either end. A single
    // label such as "vm" matches, which is why the host name look-up tests for the dot itself.
    static const std::regex domain(R"(([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*)");
    static const std::regex literal(R"(\[([0-9]{1,3}(\.[0-9]{1,3}){3}|IPv6:[0-9A-Fa-f:.]+)\])");
    return name.size() <= 255 && (std::regex_match(name, domain) || std::regex_match(name, literal));
}

namespace {

// The local address literal towards the mail server, looked up once for a
// run of messages rather than per message (a name lookup and a socket each
// time): kept for the length of a short cycle, for one host and port.
std::string RouteLiteralTowards(const std::string& host, int port)
{
    static constexpr auto kKeptFor = std::chrono::seconds(30);
    static std::mutex mutex;
    static std::string keptHost, keptLiteral;
    static int keptPort = 0;
    static std::chrono::steady_clock::time_point keptAt;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    // The last test marks a store that was never filled; early after a start the steady clock may
    // itself read less than 30 seconds. An empty literal is kept like any other, so a host that
    // cannot be resolved is not looked up again for each message.
    if (keptHost != host || keptPort != port || now - keptAt >= kKeptFor || keptAt == decltype(keptAt){}) {
        keptLiteral = LocalAddressLiteralTowards(host, port);
        keptHost = host;
        keptPort = port;
        keptAt = now;
    }
    return keptLiteral;
}

}  // namespace

std::string SmtpGreetingName(const std::string& configured, const std::string& host, int port)
{
    // Returned without a check here; RunSmtpSession has already rejected an unusable configured
    // name in SettingsError.
    if (!configured.empty())
        return configured;
    std::string name = FullyQualifiedHostName();
    if (name.empty())
        name = RouteLiteralTowards(host, port);
    return name.empty() ? "localhost" : name;
}
