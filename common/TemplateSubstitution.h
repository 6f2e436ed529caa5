#pragma once
// The placeholder substitution rule shared by every renderer.
#include <string>
#include <utility>
#include <vector>

// One placeholder of a renderer's list: the tag as written ("<caller>") and its value.
using TTagValue = std::pair<std::string, std::string>;
using TTemplateLines = std::vector<std::string>;

// For each tag in list order: when the line contains the tag exactly as written
// (case-sensitive), every occurrence of it in any letter case is replaced by the
// value, and later tags then see the changed line.
void ApplyTagsToLine(std::string& line, const std::vector<TTagValue>& tags);
void ApplyTags(TTemplateLines& lines, const std::vector<TTagValue>& tags);

// Replaces every occurrence of tag, ignoring ASCII letter case, by value.
void ReplaceAllIgnoreCase(std::string& line, const std::string& tag, const std::string& value);

// Each line followed by CR LF.
std::string JoinTemplateLines(const TTemplateLines& lines);
