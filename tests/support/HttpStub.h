#pragma once
// Test helper: runs tests/support/http_stub.py on 127.0.0.1, programs its
// answers and reads back the exact requests it received.
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <strings.h>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef ORVALET_SOURCE_DIR
#error "ORVALET_SOURCE_DIR must name the source tree"
#endif

extern char** environ;

struct TStubAnswer {
    int Status = 200;
    std::string Body = "OK";
    std::string ContentType = "text/plain";
    bool Stall = false;
    double Delay = 0;   // seconds before the answer
    bool Hold = false;  // no answer until Release()
    bool Drop = false;  // the connection is closed without an answer
    std::vector<std::pair<std::string, std::string>> Headers{};  // added to the answer

    nlohmann::json ToJson() const
    {
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [name, value] : Headers)
            headers[name] = value;
        return {{"status", Status}, {"body", Body}, {"content_type", ContentType}, {"stall", Stall},
                {"delay", Delay},   {"hold", Hold}, {"drop", Drop},         {"headers", headers}};
    }
    TStubAnswer WithHeader(std::string name, std::string value) const
    {
        TStubAnswer a = *this;
        a.Headers.emplace_back(std::move(name), std::move(value));
        return a;
    }
    static TStubAnswer Text(std::string body, int status = 200) { return {status, std::move(body)}; }
    static TStubAnswer Json(std::string body, int status = 200) { return {status, std::move(body), "application/json"}; }
    static TStubAnswer Stalled() { return {200, "", "text/plain", true}; }
    TStubAnswer Delayed(double seconds) const
    {
        TStubAnswer a = *this;
        a.Delay = seconds;
        return a;
    }
    TStubAnswer Held() const
    {
        TStubAnswer a = *this;
        a.Hold = true;
        return a;
    }
    static TStubAnswer Dropped()
    {
        TStubAnswer a;
        a.Drop = true;
        return a;
    }
};

struct TStubRequest {
    std::string Method;
    std::string Path;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;  // exact bytes
    TStubAnswer Answer;  // what the stub did with it

    // The stub took it: a 2xx answer, not stalled or dropped.
    bool Accepted() const { return !Answer.Stall && !Answer.Drop && Answer.Status >= 200 && Answer.Status < 300; }

    std::string Header(const std::string& name) const
    {
        for (const auto& [k, v] : Headers)
            if (strcasecmp(k.c_str(), name.c_str()) == 0)
                return v;
        return {};
    }
};

class THttpStub {
public:
    // tlsCert/tlsKey: serve HTTPS with that certificate.
    explicit THttpStub(const std::string& tlsCert = {}, const std::string& tlsKey = {})
    {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::string script = ORVALET_SOURCE_DIR "/tests/support/http_stub.py";
        std::vector<std::string> args = {"/usr/bin/python3", script};
        if (!tlsCert.empty())
            args.insert(args.end(), {"--tls", tlsCert, tlsKey});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        FStdin = toChild[1];
        if (rc != 0)
            throw std::runtime_error("cannot start http_stub.py");
        FILE* out = fdopen(fromChild[0], "r");
        if (!out || fscanf(out, "PORT %d CONTROL %d", &FPort, &FControlPort) != 2) {
            if (out)
                fclose(out);
            Stop();
            throw std::runtime_error("http_stub.py did not report its ports");
        }
        fclose(out);
    }
    ~THttpStub() { Stop(); }
    THttpStub(const THttpStub&) = delete;
    THttpStub& operator=(const THttpStub&) = delete;

    int Port() const { return FPort; }
    std::string Url(const std::string& path = "/", const std::string& scheme = "http") const
    {
        return scheme + "://127.0.0.1:" + std::to_string(FPort) + path;
    }

    // A request whose body holds `contains` gets the rule's queued answers,
    // then its default.
    struct TRule {
        std::string Contains;
        TStubAnswer Default;
        std::vector<TStubAnswer> Queue;
    };

    // Every request gets `answer`, after the queued ones are used up; the
    // first rule whose text the body holds takes precedence.
    void SetAnswers(const TStubAnswer& answer, const std::vector<TStubAnswer>& queue = {},
                    const std::vector<TRule>& rules = {})
    {
        nlohmann::json spec = {{"default", answer.ToJson()}, {"queue", nlohmann::json::array()},
                               {"rules", nlohmann::json::array()}};
        for (const auto& a : queue)
            spec["queue"].push_back(a.ToJson());
        for (const auto& r : rules) {
            nlohmann::json rule = {{"contains", r.Contains}, {"default", r.Default.ToJson()},
                                   {"queue", nlohmann::json::array()}};
            for (const auto& a : r.Queue)
                rule["queue"].push_back(a.ToJson());
            spec["rules"].push_back(rule);
        }
        Control("/answers", spec.dump());
    }
    void Reset() { Control("/reset", ""); }
    // Answers the held requests (and any held later, until the next Reset).
    void Release() { Control("/release", ""); }
    // The number of requests received so far (cheaper than Requests()).
    int Count() { return std::stoi(Control("/count", std::nullopt)); }

    std::vector<TStubRequest> Requests()
    {
        std::vector<TStubRequest> out;
        for (const auto& r : nlohmann::json::parse(Control("/requests", std::nullopt))) {
            TStubRequest req{r["method"], r["path"], {}, FromHex(r["body_hex"]), AnswerFromJson(r["answer"])};
            for (const auto& h : r["headers"])
                req.Headers.emplace_back(h[0], h[1]);
            out.push_back(std::move(req));
        }
        return out;
    }

private:
    static TStubAnswer AnswerFromJson(const nlohmann::json& a)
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

    static std::string FromHex(const std::string& hex)
    {
        auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        std::string out(hex.size() / 2, '\0');
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
        return out;
    }

    static std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out)
    {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
    }

    // A request to the control port; a body means POST.
    std::string Control(const std::string& path, const std::optional<std::string>& body)
    {
        CURL* h = curl_easy_init();
        std::string url = "http://127.0.0.1:" + std::to_string(FControlPort) + path;
        std::string answer;
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &THttpStub::Collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
        if (body) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
        }
        CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(h);
        if (rc != CURLE_OK || status != 200)
            throw std::runtime_error("http_stub control request " + path + " failed");
        return answer;
    }

    void Stop()
    {
        if (FStdin >= 0)
            close(FStdin);
        FStdin = -1;
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
        FPid = -1;
    }

    pid_t FPid = -1;
    int FStdin = -1;
    int FPort = 0;
    int FControlPort = 0;
};
