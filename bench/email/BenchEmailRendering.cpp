// Rendering the default phone-message email template (goal: 100,000 renders
// a second on one core). Also with the template read from its file and with
// the message text built, as every send does.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "service/email/EmailTemplateRenderer.h"
#include "service/email/MailMessageBuilder.h"
#include "common/TemplateFiles.h"

namespace {

// Fixed input for the benchmarks below, so their figures differ only by the steps they add. The
// message text has two lines.
TPhoneMessageData Record()
{
    TPhoneMessageData d;
    d.Recipients = "Ann Smith";
    d.MessageDate = "03/05/24";
    d.MessageTime = "14:07:09";
    d.Caller = "Bob Jones";
    d.Company = "Acme Ltd";
    d.Phone = "555 0100";
    d.Subject = "Quarterly figures";
    d.Urgent = true;
    d.MessageDetails = 1;
    d.MessageAction = 1;
    d.WillBeIn = true;
    d.WillBeInAtText = "after 3";
    d.MessageText = "Please call back about the figures.\r\nThe meeting moved to Thursday.";
    d.SenderName = "Carol";
    return d;
}

const TMessageLabels kLabels = TMessageLabels{.MessageTitle = "While You Were Out", .ToLabel = "To", .CallerLabel = "Caller", .FromLabel = "From",
                                .Phoned = "&Phoned", .ReturnedCall = "&Returned your call", .CameToSeeYou = "&Came to see you",
                                .NoActionReq = "&No action required", .PleasePhone = "P&lease phone", .Subject = "Subject",
                                .WillPhoneAgain = "&Will phone again", .WillDropBy = "Will &drop by again",
                                .WantsToSeeYou = "Wants to &see you", .WillBeInAt = "Will &be in at"};

// Takes the lines by value because the tags are filled in place: each render needs a fresh
// template. Where the caller passes a kept list, the copy is therefore part of the measured time;
// a list just loaded from a file is moved in.
std::string Render(TStringList lines, const TPhoneMessageData& d)
{
    RenderPhoneTags(d, kLabels, lines);
    return JoinTemplateLines(lines);
}

void BM_RenderDefaultPhoneTemplate(benchmark::State& state)
{
    const TStringList lines = DefaultTemplateLines(TTemplateKind::EmailPhone);
    const TPhoneMessageData d = Record();
    // DoNotOptimize makes the result count as used, so that the compiler cannot drop the
    // rendering.
    for (auto _ : state)
        benchmark::DoNotOptimize(Render(lines, d));
    // One render per iteration, which makes the reported items per second the number to hold
    // against the goal.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderDefaultPhoneTemplate);

void BM_ReadAndRenderDefaultPhoneTemplate(benchmark::State& state)
{
    // The process id in the name keeps two runs at the same time from sharing a file. The file is
    // written once before the loop, read again in each iteration and removed after the timing.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("orvalet-bench-" + std::to_string(::getpid()) + ".template"))
            .string();
    SaveTemplateFile(path, DefaultTemplateLines(TTemplateKind::EmailPhone));
    const TPhoneMessageData d = Record();
    for (auto _ : state)
        benchmark::DoNotOptimize(Render(LoadTemplateFile(path), d));
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadAndRenderDefaultPhoneTemplate);

void BM_RenderAndBuildMessage(benchmark::State& state)
{
    const TStringList lines = DefaultTemplateLines(TTemplateKind::EmailPhone);
    const TPhoneMessageData d = Record();
    // The envelope and subject are set once; only the body is replaced in each iteration, so the
    // figure covers rendering plus building.
    TMailMessage m;
    m.FromName = "Reception Desk";
    m.FromAddress = "reception@example.test";
    m.To = {{"", "ann@example.test"}};
    m.Subject = d.Subject;
    for (auto _ : state) {
        m.Body = Render(lines, d);
        benchmark::DoNotOptimize(BuildMailMessage(m, 1700000000));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderAndBuildMessage);

}  // namespace

BENCHMARK_MAIN();
