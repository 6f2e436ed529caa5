#pragma once
// Test helper: runs tests/support/http_stub.py on 127.0.0.1, programs its
// answers and reads back the exact requests it received.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/StubProcess.h"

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
    // The Pushover message API's answer to a message it accepted.
    static TStubAnswer PushoverAccepted(const std::string& request)
    {
        return Json(R"({"status":1,"request":")" + request + "\"}");
    }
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
    int ClientPort = 0;  // the client's end of the connection it came on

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
    explicit THttpStub(const std::string& tlsCert = {}, const std::string& tlsKey = {});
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
                    const std::vector<TRule>& rules = {});
    void Reset() { Control("/reset", ""); }
    // Answers the held requests (and any held later, until the next Reset).
    void Release() { Control("/release", ""); }
    // The number of requests received so far (cheaper than Requests()).
    int Count() { return std::stoi(Control("/count", std::nullopt)); }

    std::vector<TStubRequest> Requests();

private:
    // A request to the control port; a body means POST.
    std::string Control(const std::string& path, const std::optional<std::string>& body);
    void Stop();

    std::optional<TStubProcess> FProcess;
    int FPort = 0;
    int FControlPort = 0;
};

// The fields of an application/x-www-form-urlencoded body, values decoded.
std::map<std::string, std::string> FormFields(const std::string& body);
// One field's decoded value; "<missing>" when the body has no such field.
std::string FormValue(const std::string& body, const std::string& name);

// A test fixture whose suite shares one HTTP stub: started before the suite's
// first test, stopped after its last, its answers and requests reset before
// each test.
template <class TBase = ::testing::Test>
class TWithHttpStub : public TBase {
protected:
    static void SetUpTestSuite()
    {
        TBase::SetUpTestSuite();
        stub = std::make_unique<THttpStub>();
    }
    static void TearDownTestSuite()
    {
        stub.reset();
        TBase::TearDownTestSuite();
    }
    void SetUp() override
    {
        TBase::SetUp();
        stub->Reset();
    }

    static inline std::unique_ptr<THttpStub> stub;
};
