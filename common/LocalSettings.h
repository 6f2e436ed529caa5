#pragma once
// The small per-installation key = value file (ORVALET_CONF, default
// /etc/orvalet6/orvalet6.conf). A missing file or key means the built-in
// default. Read once at program start.
#include <map>
#include <stdexcept>
#include <string>

class ELocalSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TLocalSettingKind { Text, Integer, Boolean };

struct TLocalSettingKey {
    const char* Name;
    TLocalSettingKind Kind;
    const char* Default;
    const char* Meaning;
};

class TLocalSettings {
public:
    // The process-wide settings (defaults until Load is called).
    static TLocalSettings& Instance();

    // The file named by ORVALET_CONF, or the default path.
    static std::string DefaultPath();

    // Reads the file. A missing file leaves every default. Throws
    // ELocalSettingsError naming the file and line for a malformed line, an
    // unknown key or a value of the wrong kind (what came from the file shown
    // with control characters escaped, a long value shortened), and for a
    // file that is not safe to trust: one that others than its owner may
    // change, one of another owner than root, the own user or the service's
    // (run as root: of another owner than root), and one that holds
    // credentials (db_..., credential_key, smtp_oauth_client_secret,
    // smtp_oauth_refresh_token) and that anyone may read.
    void Load(const std::string& path);
    void LoadFromText(const std::string& text, const std::string& sourceName);

    std::string Text(const std::string& key) const;
    int Integer(const std::string& key) const;
    // As Integer, but a value of 0 or less stands for the key's default (a
    // limit that must always hold, such as a time-out).
    int PositiveInteger(const std::string& key) const;
    bool Boolean(const std::string& key) const;

    // Overrides one value (tests, command-line switches).
    void Set(const std::string& key, const std::string& value);
    // Back to the built-in defaults.
    void Reset();

    // The built-in default of a key.
    static std::string DefaultValue(const std::string& key);

    // Every known key with its default and meaning (for --help and the README).
    static const TLocalSettingKey* Keys(std::size_t& count);

private:
    std::map<std::string, std::string> FValues;
};

// Shorthand for TLocalSettings::Instance().
inline TLocalSettings& LocalSettings() { return TLocalSettings::Instance(); }
