// Delivery benchmark of the email channel. 1,000 queued phone messages
// through one `Orvalet6 --run-once` cycle to a local SMTP sink, beside a bare
// libcurl loop sending the same 1,000 messages one session each to the same
// sink (goal: at most 1.3 times); then 20,000 messages through one cycle, for
// the cycle's peak resident memory (goal: under 24 MB) and its time per
// message beside the 1,000-message cycle's, so that growth with the queue's
// length shows; last the peers against the same sink, where they are
// installed: Apprise's Python API sending the 1,000 messages in one process
// (Debian's apprise) and msmtp run once per message for 100 (Debian's
// msmtp). Times are wall clock and CPU time of the Orvalet6 process.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bench/BenchResults.h"
#include "bench/CycleRun.h"
#include "bench/PeerRun.h"
#include "bench/email/FastSmtpSink.h"
#include "tests/support/QuorvelTestServer.h"
#include "common/TemplateFiles.h"

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

// The fixed message count of the repeated cycles, the bare loop and the Apprise run, so their
// times can be set against each other without scaling.
constexpr int kMessages = 1000;

double MillisecondsSince(TClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// Needs the directory to exist and the sink to be listening already: the templates are written
// into the one, and the port the system chose for the other goes into the mail settings. Only the
// paths of the two template files are passed to the settings call, so the files have to stay in
// place until the last cycle has run.
void SetUpServer(TQuorvelTestServer& server, const TFastSmtpSink& sink, const fs::path& dir)
{
    server.ResetData();
    const std::string phoneTemplate = (dir / "phone.template").string();
    const std::string textTemplate = (dir / "text.template").string();
    SaveTemplateFile(phoneTemplate, DefaultTemplateLines(TTemplateKind::EmailPhone));
    SaveTemplateFile(textTemplate, DefaultTemplateLines(TTemplateKind::EmailText));
    server.Sql("SELECT \"SaveOrvaletSettings\"(true, true, false, false, 1, '', false, false, 30, false, false, false, "
               "2, '', 0, $1, $2, '', '', '', '', false)",
               {phoneTemplate, textTemplate});
    server.SaveSystemEmailSettings(TProcParams()
                                       .Add("PActive", true)
                                       .Add("PMailServer", "127.0.0.1")
                                       .Add("PMailPort", sink.Port())
                                       .Add("PUsernameNotRequired", true)
                                       .Add("PSecureConnection", false)
                                       .Add("PAuthentication", 0)
                                       .Add("PSenderEmail", "reception@example.test")
                                       .Add("PSenderName", "Reception Desk"));
}

// Queues everything with one statement, generate_series giving one row per message. Each row has
// its own caller, subject and address: with count 3 the addresses are person1, person2 and person3
// at example.test. A count of 0 gives no rows and so queues nothing.
void QueueMessages(TQuorvelTestServer& server, int count)
{
    server.Sql("SELECT \"QueueMessage\"(\"AddPhoneMessage\"(\"PRecipients\" => 'Ann Smith', "
               "\"PMessageDateTime\" => now()::timestamp, \"PCaller\" => 'Caller ' || i, "
               "\"PCompany\" => 'Company ' || i, \"PPhone\" => '555 ' || i, \"PSubject\" => 'Subject ' || i, "
               "\"PMessageDetails\" => 0, \"PMessageAction\" => 1, "
               "\"PPlainText\" => 'Please call back about message ' || i, \"PSenderName\" => 'Carol'), "
               "0, 'person' || i || '@example.test') FROM generate_series(1, $1::integer) AS i",
               {std::to_string(count)});
}

TCycleRun RunOnce(const std::string& conf) { return RunOnceMeasured(ORVALET6_PATH, conf); }

// The read position in one message during a transfer. Data is borrowed, so the string must outlive
// the transfer.
struct TUpload {
    const std::string* Data;
    std::size_t Offset;
};

// The read callback of libcurl: copies as much as fits in the buffer and moves the offset on. For
// a message of 300 bytes and a buffer of 65536, the first call copies 300 and the next finds
// min(65536, 0) = 0; libcurl takes a return of 0 as the end of the upload.
std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t n, void* p)
{
    auto* u = static_cast<TUpload*>(p);
    std::size_t count = std::min(size * n, u->Data->size() - u->Offset);
    std::memcpy(buffer, u->Data->data() + u->Offset, count);
    u->Offset += count;
    return count;
}

std::string Unbracketed(const std::string& s)
{
    auto b = s.find('<'), e = s.rfind('>');
    return b == std::string::npos || e == std::string::npos ? s : s.substr(b + 1, e - b - 1);
}

// The same messages, one SMTP session each, on a reused handle.
double BareLoop(const TFastSmtpSink& sink, const std::vector<TFastSmtpSink::TMail>& mails)
{
    CURL* h = curl_easy_init();
    std::string url = "smtp://127.0.0.1:" + std::to_string(sink.Port()) + "/bench";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Closes the connection after each transfer. Without it libcurl would keep the connection for
    // the next message on this handle, and the loop would no longer pay for one session per
    // message.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadUpload);
    auto start = TClock::now();
    for (const auto& m : mails) {
        std::string from = Unbracketed(m.From);
        curl_slist* to = nullptr;
        for (const auto& r : m.To)
            to = curl_slist_append(to, Unbracketed(r).c_str());
        // Points into mails and starts at offset 0 for every message; READDATA stores only the
        // address of this local, so it is set again in each pass. The sink has removed the
        // dot-stuffing from Data, and libcurl puts it back while sending.
        TUpload upload{&m.Data, 0};
        curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(h, CURLOPT_MAIL_RCPT, to);
        curl_easy_setopt(h, CURLOPT_READDATA, &upload);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m.Data.size()));
        CURLcode rc = curl_easy_perform(h);
        // libcurl does not copy the recipient list, so it can be freed only after the transfer.
        // Freeing it before the result is tested means that a failed transfer does not leak it.
        curl_slist_free_all(to);
        if (rc != CURLE_OK)
            throw std::runtime_error(std::string("bare loop: ") + curl_easy_strerror(rc));
    }
    double ms = MillisecondsSince(start);
    curl_easy_cleanup(h);
    return ms;
}

// One cycle over count queued messages; checks that everything was delivered.
TCycleRun DeliveryCycle(TQuorvelTestServer& server, TFastSmtpSink& sink, const std::string& conf, int count,
                        std::vector<TFastSmtpSink::TMail>& mails)
{
    // Throws away what earlier senders left in the sink. The bare loop of the previous run has
    // sent its 1,000 messages there too, and without this the next cycle would seem to have
    // delivered 2,000.
    sink.TakeMails();
    QueueMessages(server, count);
    // Only the cycle itself is measured; filling the queue before it and reading the queue after
    // it stay outside the figures.
    TCycleRun run = RunOnce(conf);
    mails = sink.TakeMails();
    int left = server.Sql("SELECT count(*) AS n FROM \"GetAutoForwardQueue\"()").AsInteger("n");
    // A cycle that gives up early would look fast, so its figures count only if it exited with 0,
    // the sink holds exactly count mails and the queue is empty. The last condition also keeps
    // leftovers out of the next cycle.
    if (run.ExitStatus != 0 || mails.size() != static_cast<std::size_t>(count) || left != 0)
        throw std::runtime_error("the cycle did not deliver everything: exit " + std::to_string(run.ExitStatus) +
                                 ", " + std::to_string(mails.size()) + " mails, " + std::to_string(left) +
                                 " entries left");
    return run;
}

// The peers: the wall-clock time of each, NaN when it is not installed.
struct TPeerTimes {
    double AppriseMs = kNoReference;  // kMessages emails
    double MsmtpMs = kNoReference;    // kMsmtpMessages emails, one process each
};
constexpr int kMsmtpMessages = 100;

// Checks the number of mails in the sink as well as the exit status that RunPeerMeasured has
// tested. Taking the mails also empties the sink, so the next peer is counted from zero.
void ExpectMails(TFastSmtpSink& sink, int count, const char* peer)
{
    const auto mails = sink.TakeMails();
    if (mails.size() != static_cast<std::size_t>(count))
        throw std::runtime_error(std::string(peer) + " delivered " + std::to_string(mails.size()) + " of " +
                                 std::to_string(count) + " emails");
}

TPeerTimes RunPeers(TFastSmtpSink& sink, const fs::path& dir)
{
    TPeerTimes times;
    const std::string port = std::to_string(sink.Port());
    sink.TakeMails();
    if (PeerAvailable("/usr/bin/python3", "apprise")) {
        // The time runs from the start of the process to its end, so it includes starting Python
        // and importing the module, as the cycle's time includes the start of Orvalet6.
        times.AppriseMs = RunPeerMeasured({"/usr/bin/python3", ORVALET_SOURCE_DIR "/bench/peers/apprise_peer.py",
                                           "email", port, std::to_string(kMessages)})
                              .WallMs;
        ExpectMails(sink, kMessages, "Apprise");
    }
    if (PeerAvailable("/usr/bin/msmtp")) {
        const std::string message = (dir / "peer-message.txt").string();
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the first msmtp process reads it as standard input.
        std::ofstream(message) << "From: Reception Desk <reception@example.test>\r\nTo: person@example.test\r\n"
                                  "Subject: Forwarded\r\n\r\nPlease call back about the message.\r\n";
        // One clock around the whole loop, so the cost of starting 100 processes is part of the
        // figure. The time each call returns is not used, but a failing msmtp still ends the
        // benchmark with an exception.
        const auto start = TClock::now();
        for (int i = 1; i <= kMsmtpMessages; ++i)
            RunPeerMeasured({"/usr/bin/msmtp", "-C", "/dev/null", "--host=127.0.0.1", "--port=" + port,
                             "--auth=off", "--tls=off", "--from=reception@example.test",
                             "person" + std::to_string(i) + "@example.test"},
                            message);
        times.MsmtpMs = MillisecondsSince(start);
        ExpectMails(sink, kMsmtpMessages, "msmtp");
    }
    return times;
}

}  // namespace

// bench_email_delivery [large queue [runs of 1,000]]: the defaults are 20,000
// and 3; fewer or none (0) help when profiling the large cycle alone.
int main(int argc, char** argv)
{
    const int largeQueue = argc > 1 ? std::atoi(argv[1]) : 20000;
    // With 0 runs the vectors below stay empty and Median returns 0 for them, so the time per
    // message of the large cycle then still includes the fixed cost.
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    try {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        TFastSmtpSink sink;
        auto& server = TQuorvelTestServer::Instance();
        fs::path dir = fs::temp_directory_path() / ("orvalet-bench-email-" + std::to_string(::getpid()));
        fs::create_directories(dir / "data");
        // As a local of the try block it removes the directory on every way out of it, before the
        // catch block runs. The error_code form of remove_all reports a failed removal through ec;
        // an exception leaving a destructor would end the program.
        struct TRemoveOnExit {
            fs::path Dir;
            ~TRemoveOnExit()
            {
                std::error_code ec;
                fs::remove_all(Dir, ec);
            }
        } cleanup{dir};
        const std::string conf = (dir / "orvalet6.conf").string();
        // Both directories lie below dir, so the cleanup above takes them along with the templates
        // and this file.
        std::ofstream(conf) << server.LocalSettingsText() << "data_root = " << (dir / "data").string() << "\n"
                            << "runtime_dir = " << (dir / "run").string() << "\n";
        fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write);  // it holds credentials
        SetUpServer(server, sink, dir);

        std::vector<double> empty, emptyCpu, cycle, cycleCpu, bare, peak;
        std::vector<TFastSmtpSink::TMail> mails;
        for (int run = 0; run < runs; ++run) {
            // A cycle with nothing to send gives the fixed cost that is subtracted below. From the
            // second run on, this relies on DeliveryCycle having checked that the queue was left
            // empty.
            TCycleRun idle = RunOnce(conf);
            if (idle.ExitStatus != 0)
                throw std::runtime_error("a cycle over an empty queue failed");
            empty.push_back(idle.WallMs);
            emptyCpu.push_back(idle.CpuMs);
            TCycleRun full = DeliveryCycle(server, sink, conf, kMessages, mails);
            cycle.push_back(full.WallMs);
            cycleCpu.push_back(full.CpuMs);
            peak.push_back(full.PeakRssMB);
            // Replays the very mails this run's cycle has delivered, so both senders carry the
            // same bytes to the same recipients.
            bare.push_back(BareLoop(sink, mails));
        }
        mails.clear();
        TCycleRun large = DeliveryCycle(server, sink, conf, largeQueue, mails);
        mails.clear();
        const TPeerTimes peers = RunPeers(sink, dir);

        const double cycleMs = Median(cycle), bareMs = Median(bare), emptyMs = Median(empty);
        // If a cycle takes 1,050 ms and an empty one 50 ms, this gives (1,050 - 50) / 1,000 = 1 ms
        // per message. The next line does the same for the large queue, so two similar values mean
        // that the time grows in line with the queue, and a higher second one that it grows
        // faster.
        const double perMessage = (cycleMs - emptyMs) / kMessages;
        const double perMessageLarge = (large.WallMs - emptyMs) / largeQueue;
        std::printf("%d queued phone-message emails, local SMTP sink, one session per message, median of %d runs\n",
                    kMessages, runs);
        std::printf("  one cycle (Orvalet6 --run-once, start to stop): %8.1f ms (CPU time %.1f ms)\n", cycleMs,
                    Median(cycleCpu));
        std::printf("  the same with an empty queue (fixed cost):      %8.1f ms\n", emptyMs);
        std::printf("  bare libcurl loop, same messages:               %8.1f ms\n", bareMs);
        std::printf("  Apprise's Python API, one process:              %8.1f ms%s\n", peers.AppriseMs,
                    std::isnan(peers.AppriseMs) ? " (not installed: Debian package apprise)" : "");
        std::printf("  msmtp, one process per message, %d messages:   %8.1f ms%s\n", kMsmtpMessages, peers.MsmtpMs,
                    std::isnan(peers.MsmtpMs) ? " (not installed: Debian package msmtp)" : "");
        // The goal applies to the first ratio, which includes the fixed cost: 650 ms against 500
        // ms for the bare loop is exactly 1.30.
        std::printf("  ratio: %.2f (goal: at most 1.3); without the fixed cost: %.2f\n", cycleMs / bareMs,
                    (cycleMs - emptyMs) / bareMs);
        std::printf("  peak resident memory of the cycle:              %8.1f MB\n", Median(peak));
        std::printf("%d queued phone-message emails, one cycle\n", largeQueue);
        std::printf("  one cycle:                                      %8.1f ms (CPU time %.1f ms)\n", large.WallMs,
                    large.CpuMs);
        std::printf("  peak resident memory of the cycle:              %8.1f MB (goal: under 24 MB)\n",
                    large.PeakRssMB);
        std::printf("  time per message without the fixed cost:       %8.3f ms (at %d: %.3f ms)\n", perMessageLarge,
                    kMessages, perMessage);
        // Nothing is recorded before the last delivery check has passed, so a run that fails
        // leaves no lines in the results file.
        RecordBenchResult("1,000 emails, one cycle vs bare libcurl loop", cycleMs, bareMs, "ms", "ratio<=1.3");
        // An absent peer has NaN as its time, which would be written as "-" like a figure that has
        // no reference, so its line is left out altogether.
        if (!std::isnan(peers.AppriseMs))
            RecordBenchResult("1,000 emails, one cycle vs Apprise's Python API", cycleMs, peers.AppriseMs, "ms", "-");
        // The cycle is scaled down to the number of messages msmtp sends: 1,200 ms for 1,000
        // messages becomes 1,200 / 1,000 * 100 = 120 ms.
        if (!std::isnan(peers.MsmtpMs))
            RecordBenchResult("100 emails: one cycle's time per email x 100 vs msmtp once per message",
                              cycleMs / kMessages * kMsmtpMessages, peers.MsmtpMs, "ms", "-");
        RecordBenchResult("1,000 emails, one cycle: peak RSS", Median(peak), kNoReference, "MB", "-");
        RecordBenchResult("20,000 emails, one cycle: peak RSS", large.PeakRssMB, kNoReference, "MB", "<24");
        RecordBenchResult("time per email at 20,000 vs at 1,000", perMessageLarge, perMessage, "ms", "-");
        const double emptyCpuMs = Median(emptyCpu);
        RecordBenchResult("CPU time per email at 20,000 vs at 1,000", (large.CpuMs - emptyCpuMs) / largeQueue,
                          (Median(cycleCpu) - emptyCpuMs) / kMessages, "ms", "-");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_email_delivery: %s\n", e.what());
        return 1;
    }
}
