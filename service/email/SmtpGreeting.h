#pragma once
// The name this computer gives in its EHLO greeting. Mail servers that check
// it want a fully qualified domain name or an address literal, never a bare
// host name such as "vm".
#include <string>

struct sockaddr;

// The system's fully qualified host name (it holds a dot); empty when the
// system has none. Looked up once per process.
std::string FullyQualifiedHostName();

// "[192.0.2.1]" or "[IPv6:2001:db8::1]" for an IPv4 or IPv6 socket address;
// empty for any other family.
std::string AddressLiteral(const sockaddr* address);

// The address literal of the local end that a connection to host:port would
// have (the route's source address, found without sending anything); empty
// when the host cannot be resolved.
std::string LocalAddressLiteralTowards(const std::string& host, int port);

// Whether a configured greeting name can be used: a domain name (letters,
// digits, hyphens, dots between labels) or an address literal in brackets.
bool IsUsableGreetingName(const std::string& name);

// The greeting name for a session to host:port: the configured name when not
// empty, else the fully qualified host name, else the local address literal,
// else "localhost". The address literal is looked up again after half a
// minute or for another server, not for every message.
std::string SmtpGreetingName(const std::string& configured, const std::string& host, int port);
