#pragma once
// A small synchronous HTTP client on libcurl for the gateways and the push
// service. One client serves a whole batch and keeps its connection open
// between requests. Only http and https URLs are accepted; HTTPS peers are
// verified against the system's trusted certificates (or the local setting
// http_ca_file) and the host name.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A request that could not be made, or that the server did not answer with a
// success (2xx) status. The message names the problem.
class EHttpError : public std::runtime_error {
public:
    explicit EHttpError(const std::string& what, bool peerDown = false) : std::runtime_error(what), PeerDown(peerDown) {}
    // The server could not be reached or did not answer in time.
    bool PeerDown;
};

class THttpClient {
public:
    // The response's status line, reported during the exchange: version
    // ("1.1", "2"), status code and reason text. An answer without a reason
    // text (every HTTP/2 answer) reports the standard phrase of its code.
    using TStatusEvent =
        std::function<void(const std::string& HTTPVersion, int StatusCode, const std::string& Description)>;
    // Trouble during the exchange (a refused connection, a time-out, a TLS
    // failure): a positive code and its description. The request then fails.
    using TErrorEvent = std::function<void(int ErrorCode, const std::string& Description)>;

    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    TStatusEvent OnStatus;
    TErrorEvent OnError;

    // Request content; kept for the next request.
    std::string ContentType;
    std::string PostData;

    // Seconds a whole request may take; the local setting http_timeout at
    // construction (0 or less there means its default: a request is always
    // bounded).
    long Timeout;

    // POSTs PostData to URL. Throws EHttpError when the URL is not an http or
    // https URL, when the exchange fails, or when the status is not 2xx.
    void Post(const std::string& URL);

    // As Post, but any status the server answers with is returned instead of
    // failing the request. Throws EHttpError for a bad URL or a failed exchange.
    int PostForStatus(const std::string& URL);

    // The last response (empty before the first answer).
    int StatusCode() const { return FStatusCode; }
    const std::string& StatusLine() const { return FStatusLine; }
    const std::string& ResponseBody() const { return FResponseBody; }
    // A header of the last response (name in any letter case); empty when absent.
    std::string ResponseHeader(const std::string& name) const;

    // Content type for HTML-form bodies.
    static constexpr const char* FormContentType = "application/x-www-form-urlencoded";

private:
    struct TCurl;
    static std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t WriteHeader(char* data, std::size_t size, std::size_t count, void* self);
    void ReportStatusLine();

    std::string FCAFile;  // outlives the handle that points at it
    std::unique_ptr<TCurl> FCurl;
    int FStatusCode = 0;
    std::string FStatusLine;
    std::string FResponseBody;
    std::vector<std::pair<std::string, std::string>> FResponseHeaders;  // of the final response
};

// application/x-www-form-urlencoded form of a value's bytes: ASCII letters,
// digits and "-", ".", "_", "*" as they are, a space as "+", every other byte
// as "%XX".
std::string FormUrlEncode(const std::string& value);

// True for an http:// or https:// URL (scheme in any letter case).
bool IsHttpUrl(const std::string& url);

// The standard reason phrase of an HTTP status code ("Not Found"); empty for
// a code without one.
std::string HttpReasonPhrase(int statusCode);
