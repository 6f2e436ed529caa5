/*
 * Drives an HTTP stub that runs as a separate Python process, and decodes form bodies for the
 * tests that read its requests. The constructor starts the script and learns two ports from its
 * first output line: one for the program under test, one for control. Programming the answers and
 * reading back the requests both go through Control(), which makes one libcurl call to the control
 * port and throws if it fails. JSON carries the data both ways, with request bodies in hex so that
 * their bytes survive unchanged.
 */
#include "tests/support/HttpStub.h"

#include <curl/curl.h>

#include <cstdio>
#include <stdexcept>

namespace {

// Absent keys fall back to the values given here, so an answer may be partial. Header values must
// be JSON strings, or get throws.
TStubAnswer AnswerFromJson(const nlohmann::json& a)
{
    TStubAnswer answer;
    answer.Status = a.value("status", 200);
    answer.Body = a.value("body", "");
    answer.ContentType = a.value("content_type", "text/plain");
    answer.Stall = a.value("stall", false);
    answer.Delay = a.value("delay", 0.0);
    answer.Hold = a.value("hold", false);
    answer.Drop = a.value("drop", false);
    const nlohmann::json headers = a.value("headers", nlohmann::json::object());
    for (const auto& [name, value] : headers.items())
        answer.Headers.emplace_back(name, value.get<std::string>());
    return answer;
}

// Expects hex digits in either case, two for each byte. "C3" gives 12 << 4 | 3 = 195; OR with 0x20
// turns "C" into "c" before the subtraction.
std::string FromHex(const std::string& hex)
{
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

// libcurl may call this several times for one answer, so it appends. Returning a count other than
// the bytes offered would make libcurl abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out)
{
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

}  // namespace

THttpStub::THttpStub(const std::string& tlsCert, const std::string& tlsKey)
{
    std::vector<std::string> args;
    if (!tlsCert.empty())
        args = {"--tls", tlsCert, tlsKey};
    FProcess.emplace("http_stub.py", args);
    // Both numbers must be read. Without the control port no later call could reach the stub, so a
    // different first line ends in an exception that quotes it.
    if (std::sscanf(FProcess->FirstLine().c_str(), "PORT %d CONTROL %d", &FPort, &FControlPort) != 2)
        throw std::runtime_error("http_stub.py did not report its ports: " + FProcess->FirstLine());
}

void THttpStub::SetAnswers(const TStubAnswer& answer, const std::vector<TStubAnswer>& queue,
                           const std::vector<TRule>& rules)
{
    // The queues and rules are present as empty arrays even when the caller gives none.
    nlohmann::json answers = {{"default", answer.ToJson()}, {"queue", nlohmann::json::array()},
                              {"rules", nlohmann::json::array()}};
    for (const auto& a : queue)
        answers["queue"].push_back(a.ToJson());
    for (const auto& r : rules) {
        nlohmann::json rule = {{"contains", r.Contains}, {"default", r.Default.ToJson()},
                               {"queue", nlohmann::json::array()}};
        for (const auto& a : r.Queue)
            rule["queue"].push_back(a.ToJson());
        answers["rules"].push_back(rule);
    }
    Control("/answers", answers.dump());
}

std::vector<TStubRequest> THttpStub::Requests()
{
    std::vector<TStubRequest> out;
    for (const auto& r : nlohmann::json::parse(Control("/requests", std::nullopt))) {
        TStubRequest req{r["method"], r["path"], {}, FromHex(r["body_hex"]), AnswerFromJson(r["answer"])};
        for (const auto& h : r["headers"])
            req.Headers.emplace_back(h[0], h[1]);
        req.ClientPort = r.value("client_port", 0);
        out.push_back(std::move(req));
    }
    return out;
}

// No body means GET, while an empty body still makes a POST; Reset() and Release() pass "" for
// that reason.
std::string THttpStub::Control(const std::string& path, const std::optional<std::string>& body)
{
    CURL* h = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(FControlPort) + path;
    std::string answer;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    if (body) {
        // libcurl keeps this pointer without copying the text, so body must live until the
        // transfer ends. The explicit size lets a body contain zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    CURLcode rc = curl_easy_perform(h);
    // Stays 0 if no response came, and the check below covers both a failed transfer and a status
    // other than 200.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK || status != 200)
        throw std::runtime_error("http_stub control request " + path + " failed");
    return answer;
}

// Destroys the process object. A second call finds the optional empty and does nothing.
void THttpStub::Stop() { FProcess.reset(); }

std::map<std::string, std::string> FormFields(const std::string& body)
{
    // "a+b%21" becomes "a b!". A percent sign with fewer than two characters after it is kept as
    // text.
    auto decode = [](const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+')
                out += ' ';
            else if (s[i] == '%' && i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else
                out += s[i];
        }
        return out;
    };
    std::map<std::string, std::string> fields;
    for (std::size_t start = 0; start < body.size();) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        // Splitting comes before decoding, so an encoded "&" or "=" stays inside its value.
        // "a=b=c" gives a the value "b=c", a name without "=" gets an empty value, and of repeated
        // names emplace keeps the first.
        fields.emplace(decode(pair.substr(0, eq)), eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
        start = end + 1;
    }
    return fields;
}

std::string FormValue(const std::string& body, const std::string& name)
{
    const auto fields = FormFields(body);
    const auto found = fields.find(name);
    return found == fields.end() ? "<missing>" : found->second;
}
