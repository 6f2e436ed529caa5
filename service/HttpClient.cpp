/*
 * Sends POST requests through one reused libcurl handle and collects the answer's status line,
 * headers and body. PostForStatus clears the last response, sets the per-request options and
 * performs the exchange; meanwhile libcurl calls WriteHeader and WriteBody, which fill the
 * client's fields. ReportStatusLine then parses the status and raises OnStatus, and a failed
 * exchange raises OnError before the exception. Post adds the 2xx check on top. Those fields are
 * shared by all requests, so one client must not run two at once.
 */
#include "service/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "common/LocalSettings.h"
#include "common/Version.h"

namespace {

// Responses larger than this are cut: nothing we call answers with more than
// a few hundred bytes, and the body is only read for errors.
constexpr std::size_t kMaxResponseBody = 1 << 20;

// Global set-up must happen once, before the first handle; call_once makes this hold when several
// threads create their first clients together.
void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string TrimLineEnd(std::string s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

}  // namespace

// Owns the libcurl handle and what it points at. libcurl keeps the addresses of the header list
// and the error buffer without copying them, so both must live as long as the handle may use them.
struct THttpClient::TCurl {
    CURL* Handle = nullptr;
    curl_slist* Headers = nullptr;
    std::string HeaderContentType;  // the content type Headers was built for
    char ErrorBuffer[CURL_ERROR_SIZE] = {};

    TCurl()
    {
        InitCurlOnce();
        Handle = curl_easy_init();
        if (!Handle)
            throw EHttpError("The HTTP client could not be created");
    }
    ~TCurl()
    {
        curl_slist_free_all(Headers);
        curl_easy_cleanup(Handle);
    }

    // The request headers: the content type, and no "Expect: 100-continue"
    // round trip before larger bodies.
    void SetContentType(const std::string& contentType)
    {
        // Headers is tested as well because both content types start out empty: without it, the
        // first request with no content type would never install the "Expect:" line.
        if (Headers && contentType == HeaderContentType)
            return;
        curl_slist_free_all(Headers);
        Headers = nullptr;
        if (!contentType.empty())
            Headers = curl_slist_append(Headers, ("Content-Type: " + contentType).c_str());
        // A header name with nothing after the colon tells libcurl to leave that header out.
        Headers = curl_slist_append(Headers, "Expect:");
        HeaderContentType = contentType;
        curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, Headers);
    }
};

// Options set here stay on the handle for all later requests, as nothing resets it; PostForStatus
// sets only what changes between requests.
THttpClient::THttpClient()
    : Timeout(LocalSettings().PositiveInteger("http_timeout")),
      FCAFile(LocalSettings().Text("http_ca_file")),
      FCurl(std::make_unique<TCurl>())
{
    CURL* h = FCurl->Handle;
    if (!FCAFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, FCAFile.c_str());
    // Keeps libcurl from using signals for time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate match the host name; VERIFYPEER alone checks only the chain
    // of trust.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, FCurl->ErrorBuffer);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Orvalet/" ORVALET_VERSION_TEXT);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &THttpClient::WriteBody);
    // The callbacks are static and get the client back through this pointer, so the object must
    // stay at one address; the deleted copy operations see to that.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &THttpClient::WriteHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
}

// Defined here because unique_ptr needs the complete TCurl to delete it, and the header only
// declares that type.
THttpClient::~THttpClient() = default;

std::size_t THttpClient::WriteBody(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* client = static_cast<THttpClient*>(self);
    std::size_t n = size * count;
    // The inner min keeps the subtraction from going below zero. With 1048000 bytes held and 1000
    // arriving, room is 576 and just that many are kept.
    std::size_t room = kMaxResponseBody - std::min(kMaxResponseBody, client->FResponseBody.size());
    client->FResponseBody.append(data, std::min(n, room));
    // Reports the whole chunk as taken even when part was dropped: a smaller count would make
    // libcurl abort the transfer with a write error.
    return n;
}

// Keeps the last status line: after an interim "100 Continue" the final one wins.
std::size_t THttpClient::WriteHeader(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* client = static_cast<THttpClient*>(self);
    std::size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        client->FStatusLine = TrimLineEnd(line);
        // A new status line starts a new response, so headers of an interim answer do not mix with
        // the final ones.
        client->FResponseHeaders.clear();
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = TrimLineEnd(line.substr(colon + 1));
        // For a value of blanks only, find_first_not_of gives npos and erase empties the string.
        value.erase(0, value.find_first_not_of(" \t"));
        client->FResponseHeaders.emplace_back(line.substr(0, colon), value);
    }
    return n;
}

std::string THttpClient::ResponseHeader(const std::string& name) const
{
    for (const auto& [key, value] : FResponseHeaders)
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](unsigned char a, unsigned char b) {
                return std::tolower(a) == std::tolower(b);
            }))
            return value;
    return {};
}

void THttpClient::ReportStatusLine()
{
    // "HTTP/1.1 200 OK": version, code, reason (HTTP/2 has no reason text).
    std::string rest = FStatusLine.substr(5);
    std::size_t sp1 = rest.find(' ');
    std::string version = rest.substr(0, sp1);
    std::string codeAndReason = sp1 == std::string::npos ? std::string() : rest.substr(sp1 + 1);
    std::size_t sp2 = codeAndReason.find(' ');
    std::string reason = sp2 == std::string::npos ? std::string() : codeAndReason.substr(sp2 + 1);
    try {
        FStatusCode = std::stoi(codeAndReason.substr(0, sp2));
    } catch (const std::exception&) {
        // A code that is no number, or is absent, counts as 0, which PostForStatus returns like
        // any other status.
        FStatusCode = 0;
    }
    if (reason.find_first_not_of(' ') == std::string::npos)
        reason = HttpReasonPhrase(FStatusCode);
    if (OnStatus)
        OnStatus(version, FStatusCode, reason);
}

int THttpClient::PostForStatus(const std::string& URL)
{
    // Checked before anything is cleared, so a refused URL leaves the last response readable.
    if (!IsHttpUrl(URL))
        throw EHttpError("Only http and https URLs can be used, not \"" + URL + "\"");
    FStatusCode = 0;
    FStatusLine.clear();
    FResponseBody.clear();
    FResponseHeaders.clear();
    // libcurl may fail without writing a message; clearing the buffer stops an earlier request's
    // text from being reported for this one.
    FCurl->ErrorBuffer[0] = '\0';

    CURL* h = FCurl->Handle;
    FCurl->SetContentType(ContentType);
    curl_easy_setopt(h, CURLOPT_URL, URL.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl reads the body straight from PostData without copying it, so the string must not
    // change until the exchange ends. The explicit size on the next line lets it contain zero
    // bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, PostData.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(PostData.size()));
    // A value set on the object after construction is honoured; below one
    // second it stands for the default, as in the local setting.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, Timeout > 0 ? Timeout : LocalSettings().PositiveInteger("http_timeout"));

    CURLcode rc = curl_easy_perform(h);
    // Done before the result is checked: an exchange that breaks off after the status line raises
    // OnStatus first, then OnError. Without a status line, the status code stays 0.
    if (!FStatusLine.empty())
        ReportStatusLine();
    if (rc != CURLE_OK) {
        std::string description = FCurl->ErrorBuffer[0] ? FCurl->ErrorBuffer : curl_easy_strerror(rc);
        if (OnError)
            OnError(static_cast<int>(rc), description);
        // Only a failed name lookup, a failed connection or a time-out marks the peer as down; a
        // TLS failure, for one, still throws but with PeerDown false.
        const bool peerDown = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT ||
                              rc == CURLE_OPERATION_TIMEDOUT;
        throw EHttpError("HTTP request to " + URL + " failed: " + description, peerDown);
    }
    return FStatusCode;
}

void THttpClient::Post(const std::string& URL)
{
    int status = PostForStatus(URL);
    // Redirects are not followed, so a 302 arrives here as a failure. The status, headers and body
    // stay readable after the throw.
    if (status < 200 || status > 299)
        throw EHttpError("HTTP request to " + URL + " was answered with \"" + FStatusLine + "\"");
}

std::string FormUrlEncode(const std::string& value)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Room for the worst case, in which each byte becomes three characters.
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        // The 0x80 bound keeps bytes of accented letters out whatever the locale. "a b+é" in UTF-8
        // becomes "a+b%2B%C3%A9": a literal plus is escaped because "+" stands for a space.
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c == '-' || c == '.' || c == '_' || c == '*') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

bool IsHttpUrl(const std::string& url)
{
    auto startsWith = [&](const char* prefix) {
        std::size_t n = std::char_traits<char>::length(prefix);
        if (url.size() <= n)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i])
                return false;
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

std::string HttpReasonPhrase(int statusCode)
{
    static const std::pair<int, const char*> kPhrases[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
        {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Content Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {421, "Misdirected Request"}, {422, "Unprocessable Content"},
        {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : kPhrases)
        if (code == statusCode)
            return phrase;
    // For an unlisted code such as 299 the text is empty, and OnStatus then receives an empty
    // description if the server sent no reason either.
    return {};
}
