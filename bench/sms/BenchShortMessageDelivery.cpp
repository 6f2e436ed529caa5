// Delivery benchmark of the SMS and Pushover channels: 1,000 queued SMS
// messages and 1,000 Pushover notifications through one `Orvalet6 --run-once`
// cycle against a local HTTP responder, beside a bare libcurl loop posting the
// same requests to it on one kept connection (goal: at most 2 times). The
// bare loop runs a second time with a new connection per request, to show what
// keeping the connection buys; last, where it is installed, the peer against
// the same responder: Apprise's Python API posting as many requests to its
// generic JSON target in one process (Debian's apprise).
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "bench/BenchResults.h"
#include "bench/CycleRun.h"
#include "bench/PeerRun.h"
#include "bench/sms/FastHttpResponder.h"
#include "tests/support/QuorvelTestServer.h"

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

constexpr int kMessagesPerChannel = 1000;

double MillisecondsSince(TClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// Settings and accounts of the benchmark installation; an empty queue.
void SetUpServer(TQuorvelTestServer& server, const TFastHttpResponder& http, const fs::path& dir)
{
    server.ResetData();
    const std::string phoneTemplate = (dir / "phone.template").string();
    const std::string textTemplate = (dir / "text.template").string();
    std::ofstream(phoneTemplate) << "<caller> from <company> called.  Please call on <phone>.\r\n";
    std::ofstream(textTemplate) << "<message>\r\n";
    server.Sql("SELECT \"SaveOrvaletSettings\"(true, false, true, true, 1, '', false, false, 30, false, false, false, "
               "0, '', 0, '', '', $1, $2, $1, $2, false)",
               {phoneTemplate, textTemplate});
    server.SaveSystemSMSSettings(TProcParams()
                                     .Add("PProvider", "Clickatell")
                                     .Add("PUsername", "bench")
                                     .Add("PPassword", "bench-password")
                                     .Add("PHTTPAPIID", "1")
                                     .Add("PCallbackPort", "")
                                     .Add("PGatewayURL", http.Url("/http/sendmsg")));
    server.SaveSystemPushoverSettings(
        TProcParams().Add("PActive", true).Add("PApplicationKey", "bench-app").Add("PUserKey", "bench-user"));
}

// Queues kMessagesPerChannel phone messages for SMS and as many for Pushover.
void QueueMessages(TQuorvelTestServer& server)
{
    for (int method : {1, 4})
        server.Sql("SELECT \"QueueMessage\"(\"AddPhoneMessage\"(\"PCaller\" => 'Caller ' || i, "
                   "\"PCompany\" => 'Company ' || i, \"PPhone\" => '555 ' || i, \"PSubject\" => 'Subject ' || i), "
                   "$1::integer, CASE WHEN $1::integer = 1 THEN '+1555' || i ELSE 'device' || (i % 3) END) "
                   "FROM generate_series(1, $2::integer) AS i",
                   {std::to_string(method), std::to_string(kMessagesPerChannel)});
}

TCycleRun RunOnce(const std::string& conf) { return RunOnceMeasured(ORVALET6_PATH, conf); }

std::size_t Discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// The same requests, posted one after the other on one reused handle: on one
// kept connection, or with a new connection for each request.
double BareLoop(const TFastHttpResponder& http, const std::vector<TFastHttpResponder::TRequest>& requests,
                bool newConnectionEach)
{
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, newConnectionEach ? 1L : 0L);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
    auto start = TClock::now();
    for (const auto& r : requests) {
        std::string url = http.Url(r.Path);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.Body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.Body.size()));
        if (curl_easy_perform(h) != CURLE_OK)
            throw std::runtime_error("bare loop: request failed");
    }
    double ms = MillisecondsSince(start);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return ms;
}

// One cycle over a full queue; checks that everything was delivered.
TCycleRun DeliveryCycle(TQuorvelTestServer& server, TFastHttpResponder& http, const std::string& conf,
                        std::vector<TFastHttpResponder::TRequest>& requests)
{
    http.TakeRequests();  // the bare loop's
    QueueMessages(server);
    TCycleRun run = RunOnce(conf);
    requests = http.TakeRequests();
    int left = server.Sql("SELECT count(*) AS n FROM \"AutoForwardQueue\"").AsInteger("n");
    if (run.ExitStatus != 0 || requests.size() != 2 * kMessagesPerChannel || left != 0)
        throw std::runtime_error("the cycle did not deliver everything: exit " + std::to_string(run.ExitStatus) +
                                 ", " + std::to_string(requests.size()) + " requests, " + std::to_string(left) +
                                 " entries left");
    return run;
}

}  // namespace

int main()
{
    constexpr int kRuns = 3;
    try {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        TFastHttpResponder http;
        auto& server = TQuorvelTestServer::Instance();
        fs::path dir = fs::temp_directory_path() / ("orvalet-bench-sms-" + std::to_string(::getpid()));
        fs::create_directories(dir / "data");
        struct TRemoveOnExit {
            fs::path Dir;
            ~TRemoveOnExit() { std::error_code ec; fs::remove_all(Dir, ec); }
        } cleanup{dir};
        const std::string conf = (dir / "orvalet6.conf").string();
        std::ofstream(conf) << server.LocalSettingsText() << "data_root = " << (dir / "data").string() << "\n"
                            << "runtime_dir = " << (dir / "run").string() << "\n"
                            << "pushover_api_url = " << http.Url("/1/messages.json") << "\n";
        fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write);  // it holds credentials
        SetUpServer(server, http, dir);

        std::vector<double> empty, cycle, cycleCpu, bare, bareNew;
        std::vector<TFastHttpResponder::TRequest> requests;
        for (int run = 0; run < kRuns; ++run) {
            TCycleRun idle = RunOnce(conf);
            if (idle.ExitStatus != 0)
                throw std::runtime_error("a cycle over empty queues failed");
            empty.push_back(idle.WallMs);
            TCycleRun full = DeliveryCycle(server, http, conf, requests);
            cycle.push_back(full.WallMs);
            cycleCpu.push_back(full.CpuMs);
            bare.push_back(BareLoop(http, requests, false));
            bareNew.push_back(BareLoop(http, requests, true));
        }
        // The peer against the same responder: Apprise's Python API posting
        // the same number of requests to its generic JSON target, in one process.
        double appriseMs = kNoReference;
        if (PeerAvailable("/usr/bin/python3", "apprise")) {
            http.TakeRequests();
            std::string url = http.Url("/notify");
            url.replace(0, 4, "json");  // http://... -> json://...
            appriseMs = RunPeerMeasured({"/usr/bin/python3", ORVALET_SOURCE_DIR "/bench/peers/apprise_peer.py", "json",
                                         url, std::to_string(2 * kMessagesPerChannel)})
                            .WallMs;
            const auto taken = http.TakeRequests().size();
            if (taken != 2 * kMessagesPerChannel)
                throw std::runtime_error("Apprise posted " + std::to_string(taken) + " requests");
        }

        const double cycleMs = Median(cycle), bareMs = Median(bare), emptyMs = Median(empty);
        std::printf("%d SMS + %d Pushover notifications, local HTTP responder, median of %d runs\n",
                    kMessagesPerChannel, kMessagesPerChannel, kRuns);
        std::printf("  one cycle (Orvalet6 --run-once, start to stop): %8.1f ms (CPU time %.1f ms)\n", cycleMs,
                    Median(cycleCpu));
        std::printf("  the same with empty queues (fixed cost):        %8.1f ms\n", emptyMs);
        std::printf("  bare libcurl loop, same requests, one kept connection: %8.1f ms\n", bareMs);
        std::printf("  bare libcurl loop, a new connection per request:       %8.1f ms\n", Median(bareNew));
        std::printf("  Apprise's Python API, JSON target, one process:        %8.1f ms%s\n", appriseMs,
                    std::isnan(appriseMs) ? " (not installed: Debian package apprise)" : "");
        std::printf("  ratio: %.2f (goal: at most 2.0); without the fixed cost: %.2f\n", cycleMs / bareMs,
                    (cycleMs - emptyMs) / bareMs);
        RecordBenchResult("1,000 SMS + 1,000 Pushover, one cycle vs bare libcurl loop", cycleMs, bareMs, "ms",
                          "ratio<=2.0");
        if (!std::isnan(appriseMs))
            RecordBenchResult("2,000 HTTP requests, one cycle vs Apprise's Python API (JSON target)", cycleMs,
                              appriseMs, "ms", "-");
        RecordBenchResult("bare libcurl loop, 2,000 requests: new connection each vs one kept", Median(bareNew),
                          bareMs, "ms", "-");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_short_message_delivery: %s\n", e.what());
        return 1;
    }
}
