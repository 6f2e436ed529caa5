/*
 * Parses and compares version numbers, builds addresses on the maker's web site and asks it for
 * the latest version. CheckVersion takes the first line from FetchLines as the latest version and
 * turns the comparison into a message. FetchLines reports trouble by throwing, which CheckVersion
 * catches and returns as a failed result.
 */
#include "manager/VersionCheck.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

#include "common/LocalSettings.h"

namespace manager {

std::optional<TVersionNumbers> GetVersionNumbers(const QString& text)
{
    const QStringList parts = text.trimmed().split('.');
    if (parts.size() < 3)
        return std::nullopt;
    int numbers[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // toInt accepts a leading sign, so "6.-1.0" is stopped by the range test and "6.+1.0" by
        // the test for '+'. A number too large for int clears ok.
        numbers[i] = parts[i].toInt(&ok);
        if (!ok || numbers[i] < 0 || parts[i].startsWith('+'))
            return std::nullopt;
    }
    return TVersionNumbers{numbers[0], numbers[1], numbers[2]};
}

bool IsOlderVersion(const QString& a, const QString& b)
{
    const auto va = GetVersionNumbers(a);
    const auto vb = GetVersionNumbers(b);
    if (!va || !vb)
        return false;
    // The first number that differs decides. Comparing as numbers makes 6.0.9 older than 6.0.10,
    // which a text comparison would reverse.
    if (va->Major != vb->Major)
        return va->Major < vb->Major;
    if (va->Minor != vb->Minor)
        return va->Minor < vb->Minor;
    return va->Release < vb->Release;
}

QString FormatVersion(const QString& text)
{
    const auto v = GetVersionNumbers(text);
    if (!v)
        return text.trimmed();
    return QString("%1.%2.%3").arg(v->Major).arg(v->Minor).arg(v->Release);
}

QUrl MakerWebUrl(const QString& path)
{
    QString base = QString::fromStdString(LocalSettings().Text("maker_web_host")).trimmed();
    if (!base.contains("://"))
        base = "https://" + base;
    while (base.endsWith('/'))
        base.chop(1);
    return QUrl(base + path);
}

QUrl VersionServiceUrl()
{
    return MakerWebUrl("/downloadcenter_system/index.php/ProductVersions/GetLatestOrvalet6Version");
}

QUrl SupportUrl() { return MakerWebUrl("/support.htm"); }
QUrl SuggestionsUrl() { return MakerWebUrl("/suggestions/suggestions.html"); }

QStringList FetchLines(const QUrl& url, int timeoutMs)
{
    if (!url.isValid() || url.host().isEmpty())
        throw EVersionCheckError("Invalid address: " + url.toString().toStdString());
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, "Mozilla/3.0 (compatible; Indy Library)");
    request.setRawHeader("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    // This timeout concerns a transfer that makes no progress; the deadline timer below also ends
    // one that keeps trickling in.
    request.setTransferTimeout(timeoutMs);
    // Declared after the manager so that it is destroyed first. The manager is the reply's parent
    // and would otherwise delete it before the unique_ptr does.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Aborting makes the reply emit finished, which ends the loop, and leaves an error set, so a
    // time-out is thrown by the error check below.
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    deadline.start(timeoutMs);
    // Had the reply finished already, its signal would be past and nothing would be left to end
    // the loop.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (reply->error() != QNetworkReply::NoError)
        throw EVersionCheckError(reply->errorString().toStdString());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        throw EVersionCheckError("HTTP status " + std::to_string(status));

    QStringList lines = QString::fromUtf8(reply->readAll()).split('\n');
    for (QString& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    // "a\r\n\r\n" splits into "a", "" and "" once the CRs are gone, and ends up as the single line
    // "a".
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines;
}

TVersionCheckResult CheckVersion(const QString& runningVersion, const QUrl& url, int timeoutMs)
{
    const TVersionCheckResult failed{true, "Unable to check for new version!"};
    QStringList lines;
    try {
        lines = FetchLines(url, timeoutMs);
    } catch (const std::exception&) {
        return failed;
    }
    // An empty answer is reported as a plain message, not as a failure.
    if (lines.isEmpty())
        return {false, "No version information is available."};
    const QString latest = lines.first();
    // An answer that is not a version (an error page, say) is no answer.
    if (!GetVersionNumbers(latest))
        return failed;
    if (IsOlderVersion(runningVersion, latest))
        return {false, "There is a new version of Orvalet available!\n\nYou have version "
                           + FormatVersion(runningVersion) + "\n\nThe latest version is "
                           + FormatVersion(latest)};
    return {false, "You have the latest version of Orvalet."};
}

}  // namespace manager
