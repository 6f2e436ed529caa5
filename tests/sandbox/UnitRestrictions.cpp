// unit_restrictions UNIT_FILE -- PROGRAM [ARGUMENTS...]
//
// Runs the program under the address-family and system-call restrictions of
// a systemd unit file, without systemd: the same seccomp filter that systemd
// would build from RestrictAddressFamilies=, SystemCallFilter= (its groups
// expanded by `systemd-analyze syscall-filter`) and SystemCallErrorNumber=,
// loaded with no_new_privs, then exec. A test runs the installed service's
// unit this way, where no systemd runs.
#include <seccomp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& text)
{
    std::fprintf(stderr, "unit_restrictions: %s\n", text.c_str());
    std::exit(127);
}

std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The values of every "Key=" line of the unit, in order.
std::vector<std::string> UnitValues(const std::string& unitText, const std::string& key)
{
    std::vector<std::string> values;
    std::istringstream in(unitText);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0)
            values.push_back(line.substr(key.size() + 1));
    return values;
}

// Every group of `systemd-analyze syscall-filter`: "@name" -> its members.
std::map<std::string, std::vector<std::string>> SyscallGroups()
{
    std::map<std::string, std::vector<std::string>> groups;
    FILE* pipe = ::popen("systemd-analyze syscall-filter 2>/dev/null", "r");
    if (!pipe)
        Fail("cannot run systemd-analyze");
    std::string current;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        if (text.empty())
            continue;
        if (text[0] == '@') {
            current = text;
            groups[current];
            continue;
        }
        const auto first = text.find_first_not_of(' ');
        if (current.empty() || first == std::string::npos || text[first] == '#')
            continue;
        groups[current].push_back(text.substr(first));
    }
    ::pclose(pipe);
    if (groups.empty())
        Fail("systemd-analyze syscall-filter listed no groups");
    return groups;
}

void Expand(const std::string& item, const std::map<std::string, std::vector<std::string>>& groups,
            std::set<std::string>& out, int depth = 0)
{
    if (item.empty() || item[0] != '@') {
        out.insert(item);
        return;
    }
    const auto found = groups.find(item);
    if (found == groups.end() || depth > 16)
        Fail("unknown system-call group " + item);
    for (const auto& member : found->second)
        Expand(member, groups, out, depth + 1);
}

// The system calls that SystemCallFilter= lines allow: the first list names
// them, a list after "~" takes some away again.
std::set<std::string> AllowedCalls(const std::vector<std::string>& filterLines)
{
    const auto groups = SyscallGroups();
    std::set<std::string> allowed;
    for (const auto& line : filterLines) {
        const bool deny = !line.empty() && line[0] == '~';
        std::set<std::string> calls;
        for (const auto& word : Words(deny ? line.substr(1) : line))
            Expand(word, groups, calls);
        for (const auto& call : calls) {
            if (deny)
                allowed.erase(call);
            else
                allowed.insert(call);
        }
    }
    return allowed;
}

int ErrorNumber(const std::vector<std::string>& values)
{
    const std::map<std::string, int> known = {{"EPERM", EPERM}, {"EACCES", EACCES}, {"ENOSYS", ENOSYS}};
    if (values.empty())
        return EPERM;
    const auto found = known.find(values.back());
    if (found == known.end())
        Fail("unknown SystemCallErrorNumber " + values.back());
    return found->second;
}

std::set<int> AddressFamilies(const std::vector<std::string>& values)
{
    const std::map<std::string, int> known = {{"AF_UNIX", AF_UNIX}, {"AF_INET", AF_INET}, {"AF_INET6", AF_INET6},
                                              {"AF_NETLINK", AF_NETLINK}, {"AF_PACKET", AF_PACKET}};
    std::set<int> families;
    for (const auto& value : values)
        for (const auto& word : Words(value)) {
            const auto found = known.find(word);
            if (found == known.end())
                Fail("unknown address family " + word);
            families.insert(found->second);
        }
    return families;
}

// socket() for an allowed family is allowed; for any other it fails with
// EAFNOSUPPORT, as under systemd.
void RestrictSocket(scmp_filter_ctx ctx, const std::set<int>& families)
{
    const int socketCall = seccomp_syscall_resolve_name("socket");
    for (int family = 0; family < AF_MAX; ++family) {
        const uint32_t action = families.count(family) ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EAFNOSUPPORT);
        if (seccomp_rule_add(ctx, action, socketCall, 1, SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(family))) != 0)
            Fail("cannot add the rule for address family " + std::to_string(family));
    }
    if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EAFNOSUPPORT), socketCall, 1,
                         SCMP_A0(SCMP_CMP_GE, static_cast<scmp_datum_t>(AF_MAX))) != 0)
        Fail("cannot add the rule for unknown address families");
}

void LoadFilter(const std::string& unitText)
{
    const std::set<std::string> allowed = AllowedCalls(UnitValues(unitText, "SystemCallFilter"));
    const auto families = UnitValues(unitText, "RestrictAddressFamilies");
    if (allowed.empty() || families.empty())
        Fail("the unit has no SystemCallFilter= or RestrictAddressFamilies=");
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(ErrorNumber(UnitValues(unitText, "SystemCallErrorNumber"))));
    if (!ctx)
        Fail("seccomp_init failed");
    for (const auto& call : allowed) {
        const int number = seccomp_syscall_resolve_name(call.c_str());
        if (number == __NR_SCMP_ERROR || call == "socket")
            continue;  // not a call of this architecture; socket follows the families
        (void)seccomp_rule_add(ctx, SCMP_ACT_ALLOW, number, 0);  // pseudo-calls libseccomp cannot place are left out
    }
    if (allowed.count("socket"))
        RestrictSocket(ctx, AddressFamilies(families));
    if (seccomp_load(ctx) != 0)
        Fail("seccomp_load failed");
    seccomp_release(ctx);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || std::string(argv[2]) != "--")
        Fail("usage: unit_restrictions UNIT_FILE -- PROGRAM [ARGUMENTS...]");
    std::ifstream in(argv[1]);
    if (!in)
        Fail(std::string("cannot read ") + argv[1]);
    std::ostringstream text;
    text << in.rdbuf();
    LoadFilter(text.str());
    ::execv(argv[3], argv + 3);
    Fail(std::string("cannot run ") + argv[3] + ": " + std::strerror(errno));
}
