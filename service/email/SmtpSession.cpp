#include "service/email/SmtpSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "service/email/MailAddress.h"
#include "service/email/SmtpGreeting.h"

namespace {

struct TCurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlDeleter>;
using TCurlList = std::unique_ptr<curl_slist, TCurlDeleter>;

void EnsureCurlInitialised()
{
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
}

CURL* ThreadSessionHandle()
{
    EnsureCurlInitialised();
    thread_local TCurlHandle handle(curl_easy_init());
    if (handle)
        curl_easy_reset(handle.get());
    return handle.get();
}

struct TResetOnExit {
    CURL* Handle;
    ~TResetOnExit() { curl_easy_reset(Handle); }
};

bool IsHostNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsUsableHost(const std::string& host)
{
    return !host.empty() && std::all_of(host.begin(), host.end(), IsHostNameChar);
}

// The greeting name as a URL path: libcurl decodes the path and greets with it.
std::string PercentEncoded(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-')
            out += static_cast<char>(c);
        else
            out += std::string{'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
}

std::string SessionUrl(const TSmtpSessionSettings& s, const std::string& greetingName)
{
    std::string host = s.Host.find(':') != std::string::npos ? "[" + s.Host + "]" : s.Host;
    std::string scheme = s.TlsMode == TSmtpTlsMode::Implicit ? "smtps://" : "smtp://";
    return scheme + host + ":" + std::to_string(s.Port) + "/" + PercentEncoded(greetingName);
}

// An address for an error line: control characters shown as "?".
std::string Shown(std::string text)
{
    std::replace_if(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }, '?');
    return text;
}

// Why the session cannot start with these settings; empty when it can.
std::string SettingsError(const TSmtpSessionSettings& s)
{
    if (!IsUsableHost(s.Host))
        return "The mail server name \"" + s.Host + "\" is not a valid host name.";
    if (s.Port <= 0 || s.Port > 65535)
        return "The mail server port " + std::to_string(s.Port) + " is not a valid port.";
    if (!s.GreetingName.empty() && !IsUsableGreetingName(s.GreetingName))
        return "The greeting name \"" + Shown(s.GreetingName) +
               "\" (smtp_helo_name) is neither a domain name nor an address literal.";
    std::string error = s.MailFrom.empty() ? std::string() : AddressError(s.MailFrom);
    if (!error.empty())
        return "The sender address \"" + Shown(s.MailFrom) + "\" cannot be used: it " + error + ".";
    for (const auto& r : s.Recipients) {
        error = AddressError(r);
        if (!error.empty())
            return "The recipient address \"" + Shown(r) + "\" cannot be used: it " + error + ".";
    }
    return {};
}

using TClock = std::chrono::steady_clock;

// The end of the session's time. libcurl's own time-out does not cover the
// QUIT exchange after a failure, which waits for the server once more; the
// progress callback, called at least once a second while libcurl waits,
// ends the session at the deadline wherever it stands.
struct TDeadline {
    std::optional<TClock::time_point> At;
    bool Passed = false;

    static int Callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* d = static_cast<TDeadline*>(self);
        if (d->At && TClock::now() >= *d->At)
            d->Passed = true;
        return d->Passed ? 1 : 0;
    }

    // Milliseconds left, at least 1; 0 when there is no deadline.
    long RemainingMs() const
    {
        if (!At)
            return 0;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*At - TClock::now()).count();
        return static_cast<long>(std::max<long long>(1, left));
    }
};

long CurlTlsVersion(TTlsMinimum minimum)
{
    switch (minimum) {
    case TTlsMinimum::TLS1_0: return CURL_SSLVERSION_TLSv1_0;
    case TTlsMinimum::TLS1_1: return CURL_SSLVERSION_TLSv1_1;
    case TTlsMinimum::TLS1_2: return CURL_SSLVERSION_TLSv1_2;
    case TTlsMinimum::Default: break;
    }
    return CURL_SSLVERSION_DEFAULT;
}

// Collects the protocol as libcurl reports it: server reply lines are grouped
// into replies; of the client's lines only the command verb is kept, to know
// which reply answers EHLO, and the address of each RCPT, to know which
// recipient a reply answers (credentials and message text are never looked at).
class TProtocolWatcher {
public:
    TProtocolWatcher(const TSmtpSessionEvents& events, bool encrypted) : FEvents(events), FEncrypted(encrypted) {}

    static int Callback(CURL*, curl_infotype type, char* data, size_t size, void* self)
    {
        auto* watcher = static_cast<TProtocolWatcher*>(self);
        try {
            if (type == CURLINFO_HEADER_IN)
                watcher->ServerLine(std::string(data, size));
            else if (type == CURLINFO_HEADER_OUT)
                watcher->ClientLine(std::string(data, size));
        } catch (...) {
            // An event handler's failure must not unwind through libcurl.
        }
        return 0;
    }

    // The last reply before the client said QUIT.
    const TSmtpReply& LastReply() const { return FLastReply; }
    bool PasswordSentInClear() const { return FPasswordSentInClear; }
    const std::vector<TSmtpRecipientReply>& RecipientReplies() const { return FRecipientReplies; }
    const TSmtpReply& MessageReply() const { return FMessageReply; }

private:
    void ServerLine(std::string line)
    {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        FPending.Lines.push_back(line);
        bool last = line.size() < 4 || line[3] != '-';
        if (!last)
            return;
        FPending.Code = line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, ::isdigit)
                            ? std::stoi(line.substr(0, 3))
                            : 0;
        TSmtpReply reply = std::move(FPending);
        FPending = {};
        if (!FQuitSent)
            FLastReply = reply;
        if (!FGreeted) {
            FGreeted = true;
            if (FEvents.OnConnected)
                FEvents.OnConnected();
        }
        if (FEvents.OnReply)
            FEvents.OnReply(reply);
        if (FLastCommand == "EHLO" && FEvents.OnEhloReply)
            FEvents.OnEhloReply(reply);
        if (FLastCommand == "STARTTLS" && reply.Code == 220)
            FEncrypted = true;
        if (FLastCommand == "RCPT")
            FRecipientReplies.push_back({FLastRecipient, reply});
        // DATA's 354 asks for the text; the reply after it judges the message.
        if ((FLastCommand == "DATA" && reply.Code != 354) || (FLastCommand.empty() && FTextSent))
            FMessageReply = reply;
        FTextSent = FLastCommand == "DATA" && reply.Code == 354;
        FInSasl = reply.Code == 334;  // the next client line answers an AUTH challenge
        FLastCommand.clear();
    }

    void ClientLine(const std::string& line)
    {
        static const char* verbs[] = {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "QUIT", "RSET"};
        std::string verb = line.substr(0, line.find_first_of(" \r\n"));
        std::transform(verb.begin(), verb.end(), verb.begin(), ::toupper);
        bool known = std::any_of(std::begin(verbs), std::end(verbs), [&](const char* v) { return verb == v; });
        FLastCommand = known ? verb : "";
        if (verb == "QUIT")
            FQuitSent = true;
        if (verb == "RCPT") {
            const auto open = line.find('<');
            const auto close = line.rfind('>');
            FLastRecipient = open != std::string::npos && close != std::string::npos && close > open
                                 ? line.substr(open + 1, close - open - 1)
                                 : std::string();
        }
        if (verb == "AUTH" && !FEncrypted && SendsPassword(line))
            FPasswordSentInClear = true;
        if (FEvents.OnCommand && !FTextSent)
            FEvents.OnCommand(FInSasl ? std::string("********") : ShownCommand(verb, known, line));
    }

    // A client line as a transcript may show it: the verbs that carry no
    // secret as sent, AUTH with its mechanism alone, anything else (the
    // answers to the server's AUTH challenges) masked.
    static std::string ShownCommand(const std::string& verb, bool known, std::string line)
    {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!known)
            return "********";
        if (verb != "AUTH")
            return line;
        std::size_t start = line.find_first_not_of(' ', 4);
        if (start == std::string::npos)
            return "AUTH";
        const std::size_t end = line.find(' ', start);
        return "AUTH " + line.substr(start, end - start) + (end == std::string::npos ? "" : " ********");
    }

    // The mechanism named after AUTH gives the password (or token) itself,
    // not a proof of it; nothing else of the line is looked at.
    static bool SendsPassword(const std::string& authLine)
    {
        std::size_t start = authLine.find_first_not_of(' ', 4);
        if (start == std::string::npos)
            return false;
        std::string mechanism = authLine.substr(start, authLine.find_first_of(" \r\n", start) - start);
        std::transform(mechanism.begin(), mechanism.end(), mechanism.begin(), ::toupper);
        return mechanism == "PLAIN" || mechanism == "LOGIN" || mechanism == "XOAUTH2";
    }

    const TSmtpSessionEvents& FEvents;
    TSmtpReply FPending;
    TSmtpReply FLastReply;
    std::string FLastCommand;
    std::string FLastRecipient;
    std::vector<TSmtpRecipientReply> FRecipientReplies;
    TSmtpReply FMessageReply;
    bool FTextSent = false;  // the server asked for the message text
    bool FInSasl = false;    // the server's last reply was an AUTH challenge (334)
    bool FGreeted = false;
    bool FQuitSent = false;
    bool FEncrypted;
    bool FPasswordSentInClear = false;
};

struct TUploadSource {
    const std::string* Data;
    std::size_t Offset = 0;

    static size_t Read(char* buffer, size_t size, size_t count, void* self)
    {
        auto* src = static_cast<TUploadSource*>(self);
        std::size_t n = std::min(size * count, src->Data->size() - src->Offset);
        std::memcpy(buffer, src->Data->data() + src->Offset, n);
        src->Offset += n;
        return n;
    }
};

}  // namespace

std::string TSmtpReply::Text() const
{
    std::string text;
    for (std::size_t i = 0; i < Lines.size(); ++i)
        text += (i ? "\r\n" : "") + Lines[i];
    return text;
}

std::string SmtpLoginOptions(const std::vector<std::string>& mechanisms)
{
    std::string options;
    for (const auto& m : mechanisms)
        options += (options.empty() ? "AUTH=" : ";AUTH=") + m;
    return options;
}

TSmtpSessionResult RunSmtpSession(const TSmtpSessionSettings& s, const TSmtpSessionEvents& events)
{
    TSmtpSessionResult result;
    result.ErrorMessage = SettingsError(s);
    if (!result.ErrorMessage.empty())
        return result;
    TDeadline deadline;
    if (s.TimeoutMs > 0)
        deadline.At = TClock::now() + std::chrono::milliseconds(s.TimeoutMs);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string url = SessionUrl(s, SmtpGreetingName(s.GreetingName, s.Host, s.Port));
    std::string loginOptions = SmtpLoginOptions(s.Mechanisms);
    bool useXOAuth2 = std::find(s.Mechanisms.begin(), s.Mechanisms.end(), "XOAUTH2") != s.Mechanisms.end();

    TCurlList recipients;
    for (const auto& r : s.Recipients) {
        curl_slist* next = curl_slist_append(recipients.get(), r.c_str());
        if (!next) {
            result.ErrorMessage = "Out of memory while listing the recipients.";
            return result;
        }
        recipients.release();
        recipients.reset(next);
    }
    TUploadSource upload{&s.Message};
    TProtocolWatcher watcher(events, s.TlsMode == TSmtpTlsMode::Implicit);

    // One handle per thread, reset before and after every session: creating
    // a handle per message costs more than the session's own round trips on
    // a local server. Every session still opens and closes its own connection.
    CURL* c = ThreadSessionHandle();
    if (!c) {
        result.ErrorMessage = "The mail session could not be created.";
        return result;
    }
    TResetOnExit resetOnExit{c};  // drops every pointer into this frame

    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // One session per message: QUIT and close inside the transfer.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    if (s.TlsMode == TSmtpTlsMode::StartTls)
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    else if (s.TlsMode == TSmtpTlsMode::StartTlsIfOffered)
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_SSLVERSION, CurlTlsVersion(s.MinimumTls));
    if (!s.CAFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, s.CAFile.c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, s.AllowUntrustedCertificate ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, s.AllowUntrustedCertificate ? 0L : 2L);
    if (!s.Username.empty() || !s.Password.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, s.Username.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, s.Password.c_str());
        if (useXOAuth2)
            curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, s.Password.c_str());
        if (!loginOptions.empty())
            curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, loginOptions.c_str());
    }
    if (s.ConnectTimeoutMs > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, s.ConnectTimeoutMs);
    if (deadline.At) {
        // What the greeting name's look-up took is not given again.
        long remainingMs = deadline.RemainingMs();
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, remainingMs);
        curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, (remainingMs + 999) / 1000));
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TDeadline::Callback);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &deadline);
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, s.MailFrom.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    // A refused recipient does not stop the message to the others.
#if LIBCURL_VERSION_NUM >= 0x080200
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT_ALLOWFAILS, 1L);
#else
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
#endif
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    // Messages are small; the smallest buffer spares a large allocation per session.
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 16384L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &TUploadSource::Read);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(s.Message.size()));
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &TProtocolWatcher::Callback);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &watcher);

    const TClock::time_point started = TClock::now();
    CURLcode code = curl_easy_perform(c);
    result.LastReplyCode = watcher.LastReply().Code;
    result.LastReplyText = watcher.LastReply().Text();
    result.PasswordSentInClear = watcher.PasswordSentInClear();
    result.RecipientReplies = watcher.RecipientReplies();
    result.MessageReply = watcher.MessageReply();
    if (code == CURLE_OK) {
        result.Success = true;
        return result;
    }
    result.AuthenticationRefused = code == CURLE_LOGIN_DENIED;
    result.ErrorMessage = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    if (code == CURLE_ABORTED_BY_CALLBACK && deadline.Passed) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - started).count();
        result.ErrorMessage = "Operation timed out after " + std::to_string(ms) + " milliseconds";
        code = CURLE_OPERATION_TIMEDOUT;
    }
    result.PeerDown = code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
                      code == CURLE_OPERATION_TIMEDOUT;
    if (code == CURLE_OPERATION_TIMEDOUT)
        result.ErrorMessage = "The mail server did not finish the session in time (" + result.ErrorMessage + ").";
    if (result.LastReplyCode >= 400 && !watcher.LastReply().Lines.empty())
        result.ErrorMessage += " (server reply: " + watcher.LastReply().Lines.back() + ")";
    return result;
}
