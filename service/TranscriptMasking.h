#pragma once
// Credentials out of a test message's transcript: an HTTP request line, a
// form body or an answer may hold an API key, a token or a password.
#include <string>
#include <vector>

// text with every value of a credential parameter ("password=...",
// "token=...", "api_id=...", "user=...", also as "name": "value" in JSON)
// and every occurrence of one of the secrets given (as they are and
// form-encoded) replaced by "********".
std::string MaskCredentials(const std::string& text, const std::vector<std::string>& secrets = {});
