#pragma once
// The placeholder substitution rule shared by every renderer.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One placeholder of a renderer's list: the tag as written ("<caller>") and its value.
using TTagValue = std::pair<std::string, std::string>;
using TTemplateLines = std::vector<std::string>;

// The same without copies, for renderers that run for every message.
struct TTagRef {
    std::string_view Tag;
    std::string_view Value;
};

// For each tag in list order: when the line contains the tag exactly as written
// (case-sensitive), every occurrence of it in any letter case is replaced by the
// value, and later tags then see the changed line.
void ApplyTagsToLine(std::string& line, const std::vector<TTagValue>& tags);
void ApplyTagsToLine(std::string& line, const TTagRef* tags, std::size_t count);
void ApplyTags(TTemplateLines& lines, const std::vector<TTagValue>& tags);

// Replaces every occurrence of tag, ignoring ASCII letter case, by value.
void ReplaceAllIgnoreCase(std::string& line, std::string_view tag, std::string_view value);

// Each line followed by CR LF.
std::string JoinTemplateLines(const TTemplateLines& lines);
