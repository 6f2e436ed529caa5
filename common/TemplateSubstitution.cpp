#include "TemplateSubstitution.h"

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

}  // namespace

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

void ApplyTagsToLine(std::string& line, const TTagRef* tags, std::size_t count)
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

void ApplyTagsToLine(std::string& line, const std::vector<TTagValue>& tags)
{
    std::vector<TTagRef> refs;
    refs.reserve(tags.size());
    for (const auto& [tag, value] : tags)
        refs.push_back({tag, value});
    ApplyTagsToLine(line, refs.data(), refs.size());
}

void ApplyTags(TTemplateLines& lines, const std::vector<TTagValue>& tags)
{
    std::vector<TTagRef> refs;
    refs.reserve(tags.size());
    for (const auto& [tag, value] : tags)
        refs.push_back({tag, value});
    for (auto& line : lines)
        ApplyTagsToLine(line, refs.data(), refs.size());
}

std::string JoinTemplateLines(const TTemplateLines& lines)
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
