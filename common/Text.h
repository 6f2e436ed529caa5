#pragma once
// The list of texts that every part passes around (template and log lines,
// addresses, queue IDs) and the blank test on one text.
#include <string>
#include <string_view>
#include <vector>

using TStringList = std::vector<std::string>;

// Nothing but spaces, tabs and line ends (or nothing at all).
inline bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }
