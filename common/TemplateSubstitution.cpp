#include "common/TemplateSubstitution.h"

#include <array>

namespace {

// Letter case is folded for ASCII letters only, so the result does not depend
// on the process locale (tags are ASCII; other bytes must match exactly).
char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool MatchesIgnoreCase(const std::string& text, std::size_t pos, std::string_view tag)
{
    for (std::size_t i = 0; i < tag.size(); ++i) {
        if (FoldAscii(text[pos + i]) != FoldAscii(tag[i]))
            return false;
    }
    return true;
}

// The reusable buffer of ApplyAngleTags keeps at most this much between lines.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;

// Throws when a line being built would pass the budget (the bytes it may
// hold): out so far, the value to add and the rest of the line.
void CheckGrowth(std::size_t out, std::size_t value, std::size_t rest, std::size_t budget)
{
    if (out + value + rest > budget)
        throw ERenderedMessageTooLarge();
}

}  // namespace

ERenderedMessageTooLarge::ERenderedMessageTooLarge()
    : std::runtime_error("the message would be longer than " + std::to_string(kMaxRenderedMessageBytes) +
                         " bytes (16 MB) once its template is filled in, so it is not sent")
{
}

void ReplaceAllIgnoreCase(std::string& line, std::string_view tag, std::string_view value)
{
    if (tag.empty() || line.size() < tag.size())
        return;
    std::string out;
    std::size_t copied = 0;  // line[copied..] is not yet in out
    std::size_t last = line.size() - tag.size();
    for (std::size_t i = 0; i <= last;) {
        if (MatchesIgnoreCase(line, i, tag)) {
            if (out.empty())
                out.reserve(line.size() + value.size());
            out.append(line, copied, i - copied);
            out.append(value);
            i += tag.size();
            copied = i;
        } else {
            ++i;
        }
    }
    if (copied == 0)
        return;  // no occurrence
    out.append(line, copied, std::string::npos);
    line = std::move(out);
}

namespace {

// Any tags: every position of the line is tried against every counting tag.
void ApplyAnyTags(std::string& line, const TTagRef* tags, std::size_t count, std::size_t budget)
{
    // When every tag begins with "<", only the places of a "<" need a look
    // (and a line without one has nothing to replace).
    bool angleTags = true;
    for (std::size_t i = 0; i < count; ++i)
        angleTags = angleTags && !tags[i].Tag.empty() && tags[i].Tag.front() == '<';
    auto next = [&](std::size_t from) { return angleTags ? line.find('<', from) : from; };
    if (next(0) >= line.size())
        return;

    // The tags that count on this line, judged on the template's own text.
    thread_local std::vector<const TTagRef*> counting;
    counting.clear();
    for (std::size_t i = 0; i < count; ++i)
        if (!tags[i].Tag.empty() && (tags[i].AnyCase || line.find(tags[i].Tag) != std::string::npos))
            counting.push_back(&tags[i]);
    if (counting.empty())
        return;

    std::string out;
    std::size_t copied = 0;  // line[copied..] is not yet in out
    for (std::size_t at = next(0); at < line.size(); at = next(at)) {
        const TTagRef* match = nullptr;
        for (const TTagRef* t : counting)
            if (!match && line.size() - at >= t->Tag.size() && MatchesIgnoreCase(line, at, t->Tag))
                match = t;
        if (!match) {
            ++at;
            continue;
        }
        CheckGrowth(out.size() + (at - copied), match->Value.size(), line.size() - at - match->Tag.size(), budget);
        if (out.empty())
            out.reserve(line.size() + match->Value.size());
        out.append(line, copied, at - copied);
        out.append(match->Value);
        at += match->Tag.size();
        copied = at;
    }
    if (copied == 0)
        return;  // no tag matched
    out.append(line, copied, std::string::npos);
    line = std::move(out);
}

// A tag "<name>" whose only '>' is its last character. When every tag has
// that form, a tag can match only where a '<' starts it and the next '>' ends
// it, so one look at each "<...>" of the line is enough.
bool IsAngleTag(std::string_view tag)
{
    return tag.size() >= 2 && tag.front() == '<' && tag.find('>') == tag.size() - 1;
}

// The tags of a list by their length, each length's tags in the list's order,
// for lists whose tags all pass IsAngleTag (empty ones never match).
class TAngleTagIndex {
public:
    TAngleTagIndex(const TTagRef* tags, std::size_t count) : FTags(tags), FNext(count, kNone)
    {
        FFirst.fill(kNone);
        for (std::size_t i = count; i-- > 0;) {
            std::string_view tag = tags[i].Tag;
            if (tag.empty())
                continue;
            FUsable = FUsable && IsAngleTag(tag);
            std::size_t slot = Slot(tag.size());
            FNext[i] = FFirst[slot];
            FFirst[slot] = i;
        }
    }

    // False when some tag is not an angle tag.
    bool Usable() const { return FUsable; }

    // The first tag in the list's order that matches line[at, at + length)
    // in any letter case and counts on the line.
    const TTagRef* CountingMatch(const std::string& line, std::size_t at, std::size_t length) const
    {
        for (std::size_t i = FFirst[Slot(length)]; i != kNone; i = FNext[i]) {
            const TTagRef& t = FTags[i];
            if (t.Tag.size() != length)
                continue;
            if (line.compare(at, length, t.Tag) == 0)
                return &t;  // as written, so it counts
            if (MatchesIgnoreCase(line, at, t.Tag) && (t.AnyCase || line.find(t.Tag) != std::string::npos))
                return &t;
        }
        return nullptr;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kSlots = 48;  // longer tags share the last slot
    static std::size_t Slot(std::size_t length) { return length < kSlots ? length : kSlots - 1; }

    const TTagRef* FTags;
    std::array<std::size_t, kSlots> FFirst;
    std::vector<std::size_t> FNext;
    bool FUsable = true;
};

// The same rule as ApplyAnyTags, for an index that is Usable().
void ApplyAngleTags(std::string& line, const TAngleTagIndex& index, std::size_t budget)
{
    std::size_t at = line.find('<');
    if (at == std::string::npos)
        return;
    thread_local std::string out;
    out.clear();
    std::size_t copied = 0;  // line[copied..] is not yet in out
    bool replaced = false;
    while (at != std::string::npos) {
        std::size_t end = line.find('>', at + 1);
        if (end == std::string::npos)
            break;  // no tag can close after here
        const TTagRef* match = index.CountingMatch(line, at, end + 1 - at);
        if (!match) {
            at = line.find('<', at + 1);
            continue;
        }
        CheckGrowth(out.size() + (at - copied), match->Value.size(), line.size() - end - 1, budget);
        out.append(line, copied, at - copied);
        out.append(match->Value);
        copied = end + 1;
        replaced = true;
        at = line.find('<', copied);
    }
    if (!replaced)
        return;
    out.append(line, copied, std::string::npos);
    line.assign(out);
    if (out.capacity() > kKeptBufferBytes)
        std::string().swap(out);  // a long message's buffer is not kept for the next one
}

void ApplyToLine(std::string& line, const TAngleTagIndex& index, const TTagRef* tags, std::size_t count,
                 std::size_t budget)
{
    if (index.Usable())
        ApplyAngleTags(line, index, budget);
    else
        ApplyAnyTags(line, tags, count, budget);
}

}  // namespace

void ApplyTagsToLine(std::string& line, const TTagRef* tags, std::size_t count)
{
    ApplyToLine(line, TAngleTagIndex(tags, count), tags, count, kMaxRenderedMessageBytes);
}

void ApplyTagsToLines(TStringList& lines, const TTagRef* tags, std::size_t count)
{
    const TAngleTagIndex index(tags, count);
    std::size_t total = 0;  // of every line as it stands
    for (const auto& line : lines)
        total += line.size();
    for (auto& line : lines) {
        const std::size_t others = total - line.size();
        if (others > kMaxRenderedMessageBytes)
            throw ERenderedMessageTooLarge();
        ApplyToLine(line, index, tags, count, kMaxRenderedMessageBytes - others);
        total = others + line.size();
    }
}

void ApplyTagsToLine(std::string& line, const std::vector<TTagValue>& tags)
{
    std::vector<TTagRef> refs;
    refs.reserve(tags.size());
    for (const auto& [tag, value] : tags)
        refs.push_back({tag, value});
    ApplyTagsToLine(line, refs.data(), refs.size());
}

void ApplyTags(TStringList& lines, const std::vector<TTagValue>& tags)
{
    std::vector<TTagRef> refs;
    refs.reserve(tags.size());
    for (const auto& [tag, value] : tags)
        refs.push_back({tag, value});
    ApplyTagsToLines(lines, refs.data(), refs.size());
}

std::string JoinTemplateLines(const TStringList& lines)
{
    std::size_t size = 0;
    for (const auto& line : lines)
        size += line.size() + 2;
    std::string body;
    body.reserve(size);
    for (const auto& line : lines) {
        body += line;
        body += "\r\n";
    }
    return body;
}
