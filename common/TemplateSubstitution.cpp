#include "TemplateSubstitution.h"

#include <cctype>

namespace {

bool MatchesIgnoreCase(const std::string& text, std::size_t pos, const std::string& tag)
{
    for (std::size_t i = 0; i < tag.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(text[pos + i]);
        unsigned char b = static_cast<unsigned char>(tag[i]);
        if (std::tolower(a) != std::tolower(b))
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
