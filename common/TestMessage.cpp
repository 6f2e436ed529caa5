/*
 * Carries a test message request and its report as plain text. A request is one line of command,
 * channel and recipient, and decoding it also validates the recipient. A report is a verdict line,
 * a summary line and then the transcript, so line ends inside a field are blanked before sending.
 * Encoder and decoder must agree on this order.
 */
#include "common/TestMessage.h"

#include <sstream>

namespace {

struct TChannelName {
    TDeliveryChannel Channel;
    const char* Name;
};

// Read in both directions. A channel missing here is encoded as "?", which the decoder refuses.
constexpr TChannelName kChannelNames[] = {
    {TDeliveryChannel::Email, "email"},
    {TDeliveryChannel::SMS, "sms"},
    {TDeliveryChannel::Pushover, "pushover"},
};

// Line ends inside one transcript line would start a false line of their own.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

}  // namespace

const char* TestChannelName(TDeliveryChannel channel)
{
    for (const auto& c : kChannelNames)
        if (c.Channel == channel)
            return c.Name;
    return "?";
}

std::optional<TDeliveryChannel> TestChannelFromName(const std::string& name)
{
    for (const auto& c : kChannelNames)
        if (name == c.Name)
            return c.Channel;
    return std::nullopt;
}

// An empty result means that the recipient is acceptable. The empty check comes first because
// front and back need at least one character.
std::string TestRecipientProblem(const std::string& recipient)
{
    if (recipient.empty())
        return "no recipient was given";
    if (recipient.size() > test_message::kMaxRecipientBytes)
        return "the recipient is longer than " + std::to_string(test_message::kMaxRecipientBytes) + " bytes";
    // unsigned char keeps UTF-8 bytes from 0x80 up from counting as negative and so as control
    // characters.
    for (unsigned char c : recipient)
        if (c < 0x20 || c == 0x7F)
            return "the recipient holds a control character";
    if (recipient.front() == ' ' || recipient.back() == ' ')
        return "the recipient starts or ends with a blank";
    return {};
}

std::string EncodeTestMessageRequest(const TTestMessageRequest& request)
{
    return std::string(test_message::kCommand) + " " + TestChannelName(request.Channel) + " " + request.Recipient;
}

// Another command gives nullopt with problem untouched; a malformed request also sets problem, so
// callers can tell the two apart.
std::optional<TTestMessageRequest> DecodeTestMessageRequest(const std::string& command, std::string* problem)
{
    const std::string prefix = std::string(test_message::kCommand) + " ";
    if (command.rfind(prefix, 0) != 0)
        return std::nullopt;
    auto fail = [&](const std::string& why) -> std::optional<TTestMessageRequest> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    const std::string rest = command.substr(prefix.size());
    const auto space = rest.find(' ');
    if (space == std::string::npos)
        return fail("no recipient was given");
    const auto channel = TestChannelFromName(rest.substr(0, space));
    if (!channel)
        return fail("the channel is not email, sms or pushover");
    // Everything after the first blank is the recipient, inner blanks included. With two blanks
    // after the channel it starts with one and is refused below.
    TTestMessageRequest request{*channel, rest.substr(space + 1)};
    if (std::string why = TestRecipientProblem(request.Recipient); !why.empty())
        return fail(why);
    return request;
}

std::string TTestMessageReport::Text() const
{
    std::string text = Summary + "\n";
    if (!Transcript.empty())
        text += "\n";
    for (const auto& line : Transcript)
        text += line + "\n";
    return text;
}

std::string EncodeTestMessageReport(const TTestMessageReport& report, std::size_t maxBytes)
{
    static const std::string kCut = "... (the rest of the transcript was cut short)";
    std::string text = OneLine(report.Verdict) + "\n" + OneLine(report.Summary) + "\n";
    for (const auto& line : report.Transcript) {
        const std::string next = OneLine(line) + "\n";
        // Leaves room for the cut note and its line end, 47 bytes. With maxBytes 100 and 30 bytes
        // so far, a line of 23 bytes still goes in, one of 24 does not.
        if (text.size() + next.size() + kCut.size() + 1 > maxBytes) {
            text += kCut + "\n";
            break;
        }
        text += next;
    }
    // Applies when verdict and summary leave too little room even for the note.
    return text.size() <= maxBytes ? text : text.substr(0, maxBytes);
}

TTestMessageReport DecodeTestMessageReport(const std::string& answer)
{
    TTestMessageReport report;
    std::istringstream in(answer);
    std::string line;
    if (!std::getline(in, report.Verdict) || report.Verdict.empty()) {
        report.Verdict = test_message::kFailed;
        report.Summary = "The service gave no answer (an older service does not send test messages).";
        return report;
    }
    std::getline(in, report.Summary);
    while (std::getline(in, line))
        report.Transcript.push_back(line);
    return report;
}
