/*
 * Holds the settings as text in one map, laid over a fixed table that gives each known key its
 * kind and default. Load opens the file once and does its checks and its reading on that one
 * descriptor. LoadFromText then parses the text into a fresh map, which replaces the old one only
 * when every line is good. Text looks in the map first and then in the table, and the typed
 * getters parse that text again at each call. The shared object has no lock, so load it and set
 * overrides before other threads read it.
 */
#include "common/LocalSettings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/BwActivityLogs.h"
#include "common/DataSet.h"

namespace {

// Every key the programs know. Add new keys here; the README lists them all.
const TLocalSettingKey kKeys[] = {
    {"server_address", TLocalSettingKind::Text, "", "Quorvel 5 Server address; empty: this computer's first local IPv4 address"},
    {"server_port", TLocalSettingKind::Integer, "12600", "Quorvel 5 Server port"},
    {"data_root", TLocalSettingKind::Text, "/var/lib", "stands for the common application-data folder"},
    {"runtime_dir", TLocalSettingKind::Text, "/run/orvalet6", "folder of the command channel's sockets"},
    {"db_login_user", TLocalSettingKind::Text, "Ify9KzN/lt5sjzh642XFVymiJz2Hr1Ki", "Quorvel 5 Server login user, enciphered (Orvalet6 --encipher-credential)"},
    {"db_login_password", TLocalSettingKind::Text, "6/jTGkSy1Z9tk901SPH2qLxzBldE7MFQZY2Be/znjMwwNn2Ho9RrL1JJgOz+sYPV", "Quorvel 5 Server login password, enciphered"},
    {"db_encryption_password", TLocalSettingKind::Text, "f9iGRGVqgTzycvwGAfjq0y1GcnnvhPe0oFTavZIr7KZF4pzmEmvRqo3eRRqIQNJi", "Quorvel 5 Server encryption password, enciphered"},
    {"db_signature", TLocalSettingKind::Text, "vZ7pSHQiIj7sElHZNgr3uPnKQcAg8I0fUgvIQJx1q1/LmTqgFaOzkgh7mZjUV6a4", "Quorvel 5 Server signature, enciphered"},
    {"credential_key", TLocalSettingKind::Text, "860B8E31C496F8FBF436F5803B529DDB2BE02CB8", "key of the enciphered credentials, 40 hexadecimal digits (160 bits)"},
    {"smtp_ca_file", TLocalSettingKind::Text, "", "CA certificate file (PEM) for SMTP servers signed by a private CA; empty: the system store"},
    {"http_ca_file", TLocalSettingKind::Text, "", "CA certificate file (PEM) for SMS gateways and a Pushover API signed by a private CA; empty: the system store"},
    {"smtp_allow_untrusted_certificate", TLocalSettingKind::Boolean, "false", "accept SMTP server certificates that cannot be verified (each send logs it)"},
    {"smtp_timeout", TLocalSettingKind::Integer, "120", "longest time one SMTP session may take, in seconds; 0 or less: the default"},
    {"smtp_helo_name", TLocalSettingKind::Text, "", "name given in the SMTP greeting (EHLO); empty: this computer's fully qualified name, else the address literal of the connection's local end"},
    {"http_timeout", TLocalSettingKind::Integer, "30", "seconds an HTTP request to an SMS gateway or to Pushover may take; 0 or less: the default"},
    {"watch_queue", TLocalSettingKind::Boolean, "true", "deliver messages queued between two checks within about a second (a notification from the server, else one light look at the queue a second); false: only the timer and Send Now deliver"},
    {"retry_initial_delay", TLocalSettingKind::Integer, "60", "seconds before a recipient is tried again after a temporary failure; doubles with each further failure"},
    {"retry_max_delay", TLocalSettingKind::Integer, "3600", "longest wait between two attempts for one recipient, in seconds"},
    {"retry_give_up_hours", TLocalSettingKind::Integer, "48", "hours after its first failure that a recipient still failing is held (no more attempts until released)"},
    {"smtp_oauth_token_url", TLocalSettingKind::Text, "", "OAuth2 token endpoint (https) of the mail account; with it, authentication method 4 (XOAUTH2) sends an access token fetched there"},
    {"smtp_oauth_client_id", TLocalSettingKind::Text, "", "OAuth2 client (application) ID of the mail account"},
    {"smtp_oauth_client_secret", TLocalSettingKind::Text, "", "OAuth2 client secret, plain or \"enciphered:\" + Orvalet6 --encipher-credential's output"},
    {"smtp_oauth_refresh_token", TLocalSettingKind::Text, "", "OAuth2 refresh token (plain or enciphered like the secret); empty: the client-credentials grant"},
    {"smtp_oauth_scope", TLocalSettingKind::Text, "", "scope asked for with the access token; empty: none asked for"},
    {"pushover_api_url", TLocalSettingKind::Text, "https://api.pushover.net/1/messages.json", "Pushover message API URL"},
    {"maker_web_host", TLocalSettingKind::Text, "https://www.brellwicksoftware.com", "the maker's web site (version check, support and suggestions pages): https://host, or http://host:port"},
};

// Matches the exact, case-sensitive name. The pointer refers into the static table, so it stays
// valid for the whole run; null means the key is unknown, and callers turn that into an error.
const TLocalSettingKey* FindKey(const std::string& name)
{
    for (const auto& k : kKeys)
        if (name == k.Name)
            return &k;
    return nullptr;
}

// The carriage return counts as white space, so a file with CRLF line ends reads the same. For "
// a b\r" b is 2 and e is 4, which gives the three characters "a b".
std::string Trim(const std::string& s)
{
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Tries the same parsers that Integer and Boolean use later, so a value accepted here also parses
// there. Text accepts anything, including an empty value.
bool ValidValue(TLocalSettingKind kind, const std::string& value)
{
    try {
        if (kind == TLocalSettingKind::Integer)
            ParseInteger(value, "setting");
        else if (kind == TLocalSettingKind::Boolean)
            ParseBoolean(value, "setting");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

TLocalSettings& TLocalSettings::Instance()
{
    // Built at the first call, and the language makes that first construction thread-safe; later
    // changes to the map are not covered by it.
    static TLocalSettings settings;
    return settings;
}

std::string TLocalSettings::DefaultPath()
{
    const char* env = std::getenv("ORVALET_CONF");
    // A variable that is set but empty counts as unset.
    return env && *env ? env : "/etc/orvalet6/orvalet6.conf";
}

// Goes by the table alone: neither the file nor an override changes the answer.
std::string TLocalSettings::DefaultValue(const std::string& key)
{
    const TLocalSettingKey* k = FindKey(key);
    if (!k)
        throw ELocalSettingsError("unknown setting '" + key + "'");
    return k->Default;
}

const TLocalSettingKey* TLocalSettings::Keys(std::size_t& count)
{
    count = sizeof kKeys / sizeof kKeys[0];
    return kKeys;
}

namespace {

// The user the packaged service runs as.
constexpr const char* kServiceUser = "orvalet";

// The mask drops the file type bits, so a plain file's 0100664 is shown as 0664. Four octal digits
// and the terminator fit the buffer.
std::string ModeText(mode_t mode)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

// Root trusts only root's own file: a file of the service's user (or of
// anyone else) could choose the data folder and the database for a command
// that root runs. Others take root's, their own or the service user's.
bool OwnerAllowed(uid_t owner)
{
    if (owner == 0)
        return true;
    // Must stand before the comparison with the own user and the lookup of the service's user, or
    // root would go on to accept the service user's file.
    if (::geteuid() == 0)
        return false;
    if (owner == ::geteuid())
        return true;
    passwd entry{};
    passwd* found = nullptr;
    char buf[4096];
    // getpwnam_r also returns 0 when there is no such user and then leaves found null, so both are
    // tested. A failed lookup counts as not allowed.
    return ::getpwnam_r(kServiceUser, &entry, buf, sizeof buf, &found) == 0 && found && found->pw_uid == owner;
}

// The file chooses the database and holds its credentials: like OpenSSH with
// a key file, refuse one that others than its owner may change, or whose
// owner is neither root nor the program's (or the service's) user.
void CheckSettingsFile(int fd, const std::string& path)
{
    // Looks at the open descriptor and not at the path, so the file checked is the one that is
    // read even if the name is pointed elsewhere meanwhile.
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        throw ELocalSettingsError(path + ": cannot be read: " + std::strerror(errno));
    // Device 1, 3 is the null device on Linux. It is a character device that anyone may normally
    // write to, so this must come before the two tests below, which would refuse it.
    if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3))
        return;  // /dev/null: no settings
    if (!S_ISREG(st.st_mode))
        throw ELocalSettingsError(path + ": is not a plain file");
    // 0640 has neither write bit and passes; 0664 has the group's and is refused, whoever owns the
    // file.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        throw ELocalSettingsError(path + ": mode " + ModeText(st.st_mode) +
                                  " lets others than its owner change it; refusing to use it (chmod 0640 " + path + ")");
    if (!OwnerAllowed(st.st_uid))
        throw ELocalSettingsError(
            path + ": owned by user id " + std::to_string(st.st_uid) + " (mode " + ModeText(st.st_mode) + "); " +
            (::geteuid() == 0 ? std::string("run as root, only a file of root's is used")
                              : std::string("it must belong to root or ") + kServiceUser) +
            "; refusing to use it");
}

// Whose credentials a key holds: the database's (and their key), the mail
// account's OAuth2 secrets; null for a key that holds none.
const char* CredentialOwner(const std::string& key)
{
    // The prefix test covers any further key that begins with db_. A credential under another name
    // has to be added here, or a file holding it may stay readable by anyone.
    if (key.rfind("db_", 0) == 0 || key == "credential_key")
        return "database";
    if (key == "smtp_oauth_client_secret" || key == "smtp_oauth_refresh_token")
        return "mail account";
    return nullptr;
}

// A file that holds credentials is for root and the group orvalet only: one
// that others may read is refused, as OpenSSH refuses a readable key file.
void CheckCredentialsPrivate(const struct stat& st, const std::string& path,
                             const std::map<std::string, std::string>& values)
{
    if (!(st.st_mode & S_IROTH))
        return;
    // The key's presence decides, even with an empty value. With mode 0644 a file that sets only
    // server_port passes, while one that also sets db_signature is refused.
    for (const auto& [key, value] : values)
        if (const char* owner = CredentialOwner(key))
            throw ELocalSettingsError(path + ": mode " + ModeText(st.st_mode) + " lets anyone read the " + owner +
                                      " credentials it holds (" + key + "); refusing to use it (chmod 0640 " + path + ")");
}

// Text from the file (or its name) as a message shows it: control characters
// escaped, a long value shortened.
std::string Shown(const std::string& text, std::size_t maxBytes = 80) { return EscapeAndShorten(text, maxBytes); }

std::string ReadAll(int fd, const std::string& path)
{
    std::string text;
    char buf[8192];
    for (;;) {
        // A read may return less than the buffer holds, so only 0 ends the loop. An interrupted
        // read gives -1 with EINTR, passes both tests below and is tried again.
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0)
            return text;
        if (n < 0 && errno != EINTR)
            throw ELocalSettingsError(path + ": cannot be read: " + std::strerror(errno));
        if (n > 0)
            text.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

void TLocalSettings::Load(const std::string& file)
{
    const std::string path = Shown(file, 400);  // as messages name it
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang here, before
    // CheckSettingsFile could refuse it. O_NOCTTY keeps a terminal device from becoming the
    // controlling terminal.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Returns with the map untouched, so overrides made earlier with Set stay in force.
        if (errno == ENOENT)
            return;  // no file: every default
        throw ELocalSettingsError(path + ": cannot be read: " + std::strerror(errno));
    }
    // Closes the descriptor on every way out, including the exceptions thrown by the checks and
    // the parser.
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closer{fd};
    CheckSettingsFile(fd, path);
    // Parsing comes before the credentials check because that check needs to know which keys the
    // file sets.
    LoadFromText(ReadAll(fd, path), path);
    struct stat st{};
    try {
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            CheckCredentialsPrivate(st, path, FValues);
    } catch (const ELocalSettingsError&) {
        // LoadFromText has already replaced the map by now, so the earlier values cannot come back
        // and the built-in defaults apply. After a parse error, by contrast, the earlier values
        // remain.
        FValues.clear();  // nothing of a refused file is used
        throw;
    }
}

void TLocalSettings::LoadFromText(const std::string& text, const std::string& sourceName)
{
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Filled apart from FValues, so an exception at any line leaves the current settings as they
    // were.
    std::map<std::string, std::string> values;
    while (std::getline(in, line)) {
        // Counted before blank lines and comments are skipped, so the number in a message matches
        // the one an editor shows.
        ++number;
        std::string t = Trim(line);
        // Only a whole line can be a comment: a # or ; after a value is part of that value.
        if (t.empty() || t[0] == '#' || t[0] == ';')
            continue;
        auto where = Shown(sourceName, 400) + ", line " + std::to_string(number) + ": ";
        auto eq = t.find('=');
        if (eq == std::string::npos)
            throw ELocalSettingsError(where + "expected key = value");
        std::string key = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        const TLocalSettingKey* k = FindKey(key);
        if (!k)
            throw ELocalSettingsError(where + "unknown setting '" + Shown(key) + "'");
        // Shows the rejected value, which is never a credential: those keys are all of kind Text,
        // and ValidValue accepts any text. The key needs no escaping, as it equals a name in the
        // table.
        if (!ValidValue(k->Kind, value))
            throw ELocalSettingsError(where + "'" + Shown(value) + "' is not a valid value for " + key);
        // When a key is repeated, the last line wins.
        values[key] = value;
    }
    // Replaces the whole map, overrides made with Set included, so Set has to come after loading.
    FValues = std::move(values);
}

// A key present with an empty value returns that empty text and not the default.
std::string TLocalSettings::Text(const std::string& key) const
{
    auto it = FValues.find(key);
    if (it != FValues.end())
        return it->second;
    const TLocalSettingKey* k = FindKey(key);
    if (!k)
        throw ELocalSettingsError("unknown setting '" + key + "'");
    return k->Default;
}

// Set does not check a value against its key's kind, so an unsuitable override first shows when it
// is parsed here.
int TLocalSettings::Integer(const std::string& key) const { return ParseInteger(Text(key), key); }

int TLocalSettings::PositiveInteger(const std::string& key) const
{
    int value = Integer(key);
    // FindKey cannot return null here, because Integer has already thrown for an unknown key. With
    // smtp_timeout set to 0 or -5 the result is 120.
    return value > 0 ? value : ParseInteger(FindKey(key)->Default, key);
}

bool TLocalSettings::Boolean(const std::string& key) const { return ParseBoolean(Text(key), key); }

// Refusing unknown keys keeps the map to names in the table, which Text and PositiveInteger rely
// on.
void TLocalSettings::Set(const std::string& key, const std::string& value)
{
    if (!FindKey(key))
        throw ELocalSettingsError("unknown setting '" + key + "'");
    FValues[key] = value;
}

// Drops the file's values and the overrides alike; the defaults live in the table and need no
// restoring.
void TLocalSettings::Reset() { FValues.clear(); }
