#include "TemplateSubstitution.h"

namespace {

// Letter case is folded for ASCII letters only, so the result does not depend
// on the process locale (tags are ASCII; other bytes must match exactly).
char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool MatchesIgnoreCase(const std::string& text, std::size_t pos, const std::string& tag)
{
    for (std::size_t i = 0; i < tag.size(); ++i) {
        if (FoldAscii(text[pos + i]) != FoldAscii(tag[i]))
            return false;
    }
    return true;
}

}  // namespace

void ReplaceAllIgnoreCase(std::string& line, const std::string& tag, const std::string& value)
{
    if (tag.empty() || line.size() < tag.size())
        return;
    std::string out;
    out.reserve(line.size() + value.size());
    std::size_t i = 0;
    while (i < line.size()) {
        if (i + tag.size() <= line.size() && MatchesIgnoreCase(line, i, tag)) {
            out += value;
            i += tag.size();
        } else {
            out += line[i++];
        }
    }
    line = std::move(out);
}

void ApplyTagsToLine(std::string& line, const std::vector<TTagValue>& tags)
{
    for (const auto& [tag, value] : tags) {
        if (line.find(tag) != std::string::npos)
            ReplaceAllIgnoreCase(line, tag, value);
    }
}

void ApplyTags(TTemplateLines& lines, const std::vector<TTagValue>& tags)
{
    for (auto& line : lines)
        ApplyTagsToLine(line, tags);
}

std::string JoinTemplateLines(const TTemplateLines& lines)
{
    std::string body;
    for (const auto& line : lines) {
        body += line;
        body += "\r\n";
    }
    return body;
}
