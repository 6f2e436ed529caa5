#pragma once
// The placeholder substitution rule shared by every renderer.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Text.h"

// The largest text one message may render to (16 MB, its lines without their
// line ends). Values are inserted whole, so a template that repeats a long
// message text could otherwise grow without bound; rendering stops before it
// passes the limit.
inline constexpr std::size_t kMaxRenderedMessageBytes = 16 * 1024 * 1024;

// Thrown by the substitutions when the text would pass kMaxRenderedMessageBytes.
class ERenderedMessageTooLarge : public std::runtime_error {
public:
    ERenderedMessageTooLarge();
};

// One placeholder of a renderer's list: the tag as written ("<caller>") and its value.
using TTagValue = std::pair<std::string, std::string>;

// The same without copies, for renderers that run for every message.
struct TTagRef {
    std::string_view Tag;
    std::string_view Value;
    // Replaced in any letter case even when the line does not hold the tag
    // exactly as written.
    bool AnyCase = false;
};

// A tag counts on a line when the line, as the template has it, contains the
// tag exactly as written (case-sensitive); every occurrence of a counting tag,
// in any letter case, is replaced by its value. The line is read once from
// left to right, so each tag of the template is replaced once and the text
// that came from a value is never searched again: a value holding a tag keeps
// it as typed.
void ApplyTagsToLine(std::string& line, const std::vector<TTagValue>& tags);
void ApplyTagsToLine(std::string& line, const TTagRef* tags, std::size_t count);
// The same for every line, the list looked at once rather than per line.
void ApplyTagsToLines(TStringList& lines, const TTagRef* tags, std::size_t count);
void ApplyTags(TStringList& lines, const std::vector<TTagValue>& tags);

// Replaces every occurrence of tag, ignoring ASCII letter case, by value.
void ReplaceAllIgnoreCase(std::string& line, std::string_view tag, std::string_view value);

// Each line followed by CR LF.
std::string JoinTemplateLines(const TStringList& lines);
