/*
 * Replaces credentials in a transcript text with asterisks. MaskCredentials runs three passes over
 * a copy: the listed secrets as plain text, then name=value pairs, then quoted JSON pairs. The
 * last two go by the parameter name, so they also catch values that the caller did not list.
 */
#include "service/TranscriptMasking.h"

#include <algorithm>
#include <cctype>

#include "service/HttpClient.h"

namespace {

constexpr const char* kMask = "********";

// Parameter names whose values are credentials (compared without letter case).
const char* const kSecretNames[] = {"password", "pass",   "pwd",     "token", "access_token", "refresh_token",
                                    "api_id",   "apiid",  "api_key", "apikey", "key",         "secret",
                                    "client_secret", "user", "user_key"};

bool IsSecretName(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::any_of(std::begin(kSecretNames), std::end(kSecretNames), [&](const char* n) { return name == n; });
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

void ReplaceAll(std::string& text, const std::string& what)
{
    if (what.size() < 3)  // too short to tell from ordinary text
        return;
    // The search resumes 8 characters on, the length of kMask, so the two must change together; a
    // secret such as "***" would otherwise be found in its own mask without end.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 8))
        text.replace(at, what.size(), kMask);
}

// name=value in a URL query or form body: the value up to "&", a blank or the end.
std::string MaskFormValues(const std::string& text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t eq = text.find('=', i);
        if (eq == std::string::npos) {
            out += text.substr(i);
            break;
        }
        // For "token=abc&to=5" the walk back from the first "=" gives "token" and the value ends
        // at "&"; the next round finds "to", and the result is "token=********&to=5".
        std::size_t nameStart = eq;
        while (nameStart > i && IsNameChar(text[nameStart - 1]))
            --nameStart;
        out += text.substr(i, eq + 1 - i);
        std::size_t valueEnd = eq + 1;
        while (valueEnd < text.size() && text[valueEnd] != '&' && text[valueEnd] != ' ' && text[valueEnd] != '"')
            ++valueEnd;
        if (IsSecretName(text.substr(nameStart, eq - nameStart)) && valueEnd > eq + 1)
            out += kMask;
        else
            out += text.substr(eq + 1, valueEnd - eq - 1);
        i = valueEnd;
    }
    return out;
}

// "name": "value" in a JSON text.
std::string MaskJsonValues(std::string text)
{
    for (std::size_t at = text.find('"'); at != std::string::npos;) {
        const std::size_t close = text.find('"', at + 1);
        if (close == std::string::npos)
            break;
        std::size_t colon = text.find_first_not_of(" \t", close + 1);
        if (colon == std::string::npos || text[colon] != ':' || !IsSecretName(text.substr(at + 1, close - at - 1))) {
            at = text.find('"', close + 1);
            continue;
        }
        const std::size_t open = text.find_first_not_of(" \t", colon + 1);
        if (open == std::string::npos || text[open] != '"') {
            at = text.find('"', colon);
            continue;
        }
        std::size_t end = open + 1;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // value. A trailing backslash can push end one past the text, hence the min below.
        while (end < text.size() && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
        end = std::min(end, text.size());
        text.replace(open + 1, end - open - 1, kMask);
        // Continues behind the closing quote of the masked value, so that it is not taken for the
        // start of a name.
        at = text.find('"', open + 1 + std::string(kMask).size() + 1);
    }
    return text;
}

}  // namespace

std::string MaskCredentials(const std::string& text, const std::vector<std::string>& secrets)
{
    std::string masked = text;
    // The listed secrets go first: a form value ends at a blank, so masking by name first would
    // turn "password=my pass" into "password=******** pass", and the secret "my pass" would no
    // longer be found.
    for (const auto& secret : secrets) {
        ReplaceAll(masked, secret);
        ReplaceAll(masked, FormUrlEncode(secret));
    }
    return MaskJsonValues(MaskFormValues(masked));
}
