#pragma once
// Version numbers and the maker's web site: the version service, the support
// and suggestions pages. The site's base address is the local setting
// maker_web_host ("https://host" or "http://host:port"; a bare host name
// means https).
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <stdexcept>

namespace manager {

struct TVersionNumbers {
    int Major = 0;
    int Minor = 0;
    int Release = 0;
};

// The first three dot-separated numbers of the text ("6.0.5.0" -> 6, 0, 5);
// nothing when the text does not begin with three numbers.
std::optional<TVersionNumbers> GetVersionNumbers(const QString& text);

// True when a is an older version than b by major, minor and release number.
// A text that is not a version is never older, nor is anything older than it.
bool IsOlderVersion(const QString& a, const QString& b);

// "major.minor.release"; a text that is not a version comes back trimmed.
QString FormatVersion(const QString& text);

QUrl MakerWebUrl(const QString& path);
QUrl VersionServiceUrl();
QUrl SupportUrl();
QUrl SuggestionsUrl();

class EVersionCheckError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// GETs the URL and returns the body's lines, trailing empty lines dropped.
// Throws EVersionCheckError when there is no successful answer within
// timeoutMs (the window waits, so this stays short).
QStringList FetchLines(const QUrl& url, int timeoutMs = 10000);

// The outcome of a version check as the message shown to the user.
struct TVersionCheckResult {
    bool Failed = false;      // error box
    QString Message;
};

// Compares runningVersion with the version service's answer.
TVersionCheckResult CheckVersion(const QString& runningVersion, const QUrl& url,
                                 int timeoutMs = 10000);

}  // namespace manager
