/*
 * Reads mailboxes out of free text, checks single addresses, and writes mailboxes and comma lists
 * back as text. Both parsing entry points first refuse control characters and then run a
 * TAddressParser, which moves one position forward through the text and stops at the first error.
 * The same word reader serves display names and local parts; the character that follows decides
 * which one was read. The CommaText pair is separate from the parser and treats its entries as
 * plain text.
 */
#include "service/email/MailAddress.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

bool IsAtext(unsigned char c)
{
    // Bytes from 0x80 up are accepted one by one, which lets UTF-8 through without decoding it.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
           std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A control character makes the whole text unusable, wherever it stands.
std::string ControlCharacterError(std::string_view text)
{
    for (unsigned char c : text) {
        if (c == '\r' || c == '\n')
            return "holds a line break";
        if (c == '\0')
            return "holds a NUL character";
        // Tab is let through because the parser treats it as a blank. The unsigned type keeps
        // UTF-8 bytes from comparing as less than 0x20.
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return "holds a control character";
    }
    return {};
}

// One word of a display name or of a local part.
struct TWord {
    enum TKind { Atom, Quoted, Dot } Kind;
    // Phrase builds display names from Value, while LocalPart uses Raw, so a quoted local part
    // keeps its quotes and escapes in the address.
    std::string Value;     // a quoted string without its quotes and escapes
    std::string Raw;       // as written
    bool SpaceBefore;      // blanks or a comment came before it
};

// Recursive descent over one text. Every step that fails leaves the reason
// in FError and returns false (or nothing).
class TAddressParser {
public:
    explicit TAddressParser(std::string_view text) : FText(text) {}

    TAddressList List()
    {
        TAddressList result;
        while (Fail().empty()) {
            SkipSpace();
            if (AtEnd())
                break;
            if (Peek() == ',') {
                ++FPos;
                continue;
            }
            std::optional<TMailAddress> mailbox = Mailbox();
            if (!mailbox)
                break;
            result.Addresses.push_back(std::move(*mailbox));
            SkipSpace();
            // A mailbox must be followed by a comma or the end. Anything else sets the error, and
            // the loop condition then ends the loop.
            if (!AtEnd() && Peek() != ',')
                Unexpected();
        }
        result.Error = FError;
        if (result.Error.empty() && result.Addresses.empty())
            result.Error = "holds no address";
        // One bad mailbox refuses the whole list; callers get no partial result.
        if (!result.Error.empty())
            result.Addresses.clear();
        return result;
    }

    // The whole text is one local-part@domain.
    std::string BareAddress()
    {
        std::vector<TWord> local = Words();
        // The joined address is dropped, since only the error matters here.
        if (FError.empty())
            AddrSpec(local, false);
        if (FError.empty() && !AtEnd())
            Unexpected();
        return FError;
    }

private:
    bool AtEnd() const { return FPos >= FText.size(); }
    char Peek() const { return FText[FPos]; }
    const std::string& Fail() const { return FError; }
    void SetError(const std::string& reason)
    {
        // The first reason is kept. In "jo@(x" the unclosed parenthesis is found first, and the
        // "has no domain" that follows from it is ignored.
        if (FError.empty())
            FError = reason;
    }
    // Reads the current character, so callers must have ruled out the end of the text.
    void Unexpected() { SetError("holds an unexpected \"" + std::string(1, Peek()) + "\""); }

    // Blanks and comments; true when there were any.
    bool SkipSpace()
    {
        bool skipped = false;
        while (!AtEnd() && FError.empty()) {
            if (IsBlank(Peek())) {
                ++FPos;
            } else if (Peek() == '(') {
                SkipComment();
            } else {
                break;
            }
            skipped = true;
        }
        return skipped;
    }

    void SkipComment()
    {
        // Comments nest: "(a(b)c)" takes the depth through 1, 2, 1 and 0, and only the last
        // parenthesis ends it. A backslash hides the next character from the count.
        int depth = 0;
        while (!AtEnd()) {
            char c = FText[FPos++];
            if (c == '\\' && !AtEnd())
                ++FPos;
            else if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0)
                return;
        }
        SetError("has an unclosed parenthesis");
    }

    std::optional<TWord> QuotedString(bool spaceBefore)
    {
        // Starts on the opening quote. For "a\"b" in quotes, Value becomes a"b, while Raw keeps
        // the outer quotes and the backslash.
        std::size_t start = FPos++;
        std::string value;
        while (!AtEnd()) {
            char c = FText[FPos++];
            if (c == '"')
                return TWord{TWord::Quoted, value, std::string(FText.substr(start, FPos - start)), spaceBefore};
            if (c == '\\') {
                if (AtEnd())
                    break;
                c = FText[FPos++];
            }
            value += c;
        }
        SetError("has an unclosed quote");
        return std::nullopt;
    }

    // Atoms, quoted strings and dots up to the first other character.
    std::vector<TWord> Words()
    {
        std::vector<TWord> words;
        while (FError.empty()) {
            // Blanks after the last word are consumed here too, so on success the caller finds
            // itself at the end or on the character that stopped the reading, such as "@", "<" or
            // a comma.
            bool space = SkipSpace();
            if (AtEnd() || !FError.empty())
                break;
            unsigned char c = static_cast<unsigned char>(Peek());
            if (c == '"') {
                if (auto word = QuotedString(space))
                    words.push_back(std::move(*word));
            } else if (c == '.') {
                ++FPos;
                words.push_back({TWord::Dot, ".", ".", space});
            } else if (IsAtext(c)) {
                std::size_t start = FPos;
                while (!AtEnd() && IsAtext(static_cast<unsigned char>(Peek())))
                    ++FPos;
                std::string atom(FText.substr(start, FPos - start));
                words.push_back({TWord::Atom, atom, atom, space});
            } else {
                break;
            }
        }
        return words;
    }

    // A display name: the words with one space wherever blanks stood.
    static std::string Phrase(const std::vector<TWord>& words)
    {
        std::string name;
        // Dots are words of their own, so "J. R. Baker" arrives as five words and gets spaces only
        // before "R" and "Baker".
        for (const auto& w : words)
            name += (w.SpaceBefore && !name.empty() ? " " : "") + w.Value;
        return name;
    }

    // A local part: one quoted string, or atoms joined by single dots.
    std::optional<std::string> LocalPart(const std::vector<TWord>& words)
    {
        if (words.empty()) {
            SetError("has nothing before the \"@\"");
            return std::nullopt;
        }
        // A quoted string is accepted only on its own, and goes into the address as written.
        if (words.size() == 1 && words[0].Kind == TWord::Quoted)
            return words[0].Raw;
        std::string local;
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Atoms belong at even positions and dots at odd ones, so a valid count is odd:
            // "jo.baker" is three words, while "jo." is two and is refused. Space is allowed
            // before the first word only.
            TWord::TKind wanted = i % 2 == 0 ? TWord::Atom : TWord::Dot;
            if (words[i].Kind != wanted || (i > 0 && words[i].SpaceBefore) || words.size() % 2 == 0) {
                SetError("has a space, a stray dot or a quote in the part before the \"@\"");
                return std::nullopt;
            }
            local += words[i].Raw;
        }
        return local;
    }

    // A domain: atoms joined by single dots, or an address literal in brackets.
    std::optional<std::string> Domain()
    {
        SkipSpace();
        if (!AtEnd() && Peek() == '[') {
            std::size_t start = FPos++;
            // The literal's content is not checked beyond these stop characters, and the brackets
            // stay in the returned text.
            while (!AtEnd() && Peek() != ']' && Peek() != '[' && Peek() != '\\' && !IsBlank(Peek()))
                ++FPos;
            if (AtEnd() || Peek() != ']') {
                SetError("has an unclosed \"[\" in the domain");
                return std::nullopt;
            }
            ++FPos;
            return std::string(FText.substr(start, FPos - start));
        }
        std::string domain;
        std::size_t start = FPos;
        while (!AtEnd() && (IsAtext(static_cast<unsigned char>(Peek())) || Peek() == '.'))
            ++FPos;
        domain = std::string(FText.substr(start, FPos - start));
        if (domain.empty()) {
            SetError("has no domain after the \"@\"");
            return std::nullopt;
        }
        // The scan above takes dots freely, so leading, trailing and doubled dots are sorted out
        // here.
        if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string::npos) {
            SetError("has a stray dot in the domain");
            return std::nullopt;
        }
        return domain;
    }

    // local-part "@" domain, the local part's words already read.
    std::optional<std::string> AddrSpec(const std::vector<TWord>& localWords, bool inAngles)
    {
        if (AtEnd() || Peek() != '@') {
            // Where the address simply ends, the missing "@" is the useful message; a character
            // such as ";" is named instead. A ">" counts as an ending only inside angle brackets.
            if (AtEnd() || Peek() == ',' || (inAngles && Peek() == '>'))
                SetError("has no \"@\"");
            else
                Unexpected();
            return std::nullopt;
        }
        std::optional<std::string> local = LocalPart(localWords);
        if (!local)
            return std::nullopt;
        ++FPos;
        std::optional<std::string> domain = Domain();
        if (!domain)
            return std::nullopt;
        return *local + "@" + *domain;
    }

    std::optional<TMailAddress> Mailbox()
    {
        // These words may be a display name or a local part; only a "<" after them tells, so they
        // are kept as words until then.
        std::vector<TWord> words = Words();
        if (!FError.empty())
            return std::nullopt;
        if (AtEnd() || Peek() != '<') {
            std::optional<std::string> address = AddrSpec(words, false);
            if (!address)
                return std::nullopt;
            return TMailAddress{{}, *address};
        }
        if (!words.empty() && words.front().Kind == TWord::Dot) {
            SetError("has a display name that starts with a dot");
            return std::nullopt;
        }
        ++FPos;  // "<"
        std::vector<TWord> local = Words();
        if (!FError.empty())
            return std::nullopt;
        // Caught before AddrSpec, which would report "<>" as merely lacking an "@".
        if (local.empty() && !AtEnd() && Peek() == '>') {
            SetError("has an empty address in angle brackets");
            return std::nullopt;
        }
        std::optional<std::string> address = AddrSpec(local, true);
        if (!address)
            return std::nullopt;
        SkipSpace();
        // The end must be tested before Peek, which does no bounds check.
        if (AtEnd()) {
            SetError("has an unclosed angle bracket");
            return std::nullopt;
        }
        if (Peek() != '>') {
            Unexpected();
            return std::nullopt;
        }
        ++FPos;
        return TMailAddress{Phrase(words), *address};
    }

    // A view, not a copy: the caller's text must outlive the parser.
    std::string_view FText;
    std::size_t FPos = 0;
    std::string FError;
};

bool NeedsQuotes(const std::string& entry)
{
    // Control characters and the space fall under c <= ' '; being unsigned, UTF-8 bytes do not. An
    // empty entry gets no quotes, and SplitCommaText later drops it.
    for (unsigned char c : entry)
        if (c <= ' ' || c == ',' || c == '"' || c == 0x7F)
            return true;
    return false;
}

std::string TrimBlanks(const std::string& s)
{
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    // For two blanks, "jo" and one blank, the first kept position is 2 and the last 3, giving a
    // length of 2.
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

TAddressList ParseAddressList(std::string_view text)
{
    // Must come before parsing: a quoted string would take in a line break, and IsAtext would
    // accept a NUL because strchr also finds the terminator.
    std::string control = ControlCharacterError(text);
    if (!control.empty())
        return {{}, control};
    return TAddressParser(text).List();
}

std::string AddressError(std::string_view address)
{
    std::string control = ControlCharacterError(address);
    if (!control.empty())
        return control;
    // Has to precede the blank test, since front and back need a non-empty text.
    if (address.empty())
        return "is empty";
    if (IsBlank(address.front()) || IsBlank(address.back()))
        return "has blanks around it";
    return TAddressParser(address).BareAddress();
}

std::string CommaText(const std::vector<std::string>& entries)
{
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i)
            text += ',';
        const std::string& e = entries[i];
        if (!NeedsQuotes(e)) {
            text += e;
            continue;
        }
        text += '"';
        // Inner quotes are doubled, so a"b is written as "a""b".
        for (char c : e)
            text += c == '"' ? std::string("\"\"") : std::string(1, c);
        text += '"';
    }
    return text;
}

std::vector<std::string> SplitCommaText(std::string_view text)
{
    // Starts with one entry so that back() is valid from the first character.
    std::vector<std::string> entries(1);
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The doubled quote is tested before the single one, otherwise it would close and reopen
        // the quoting and the character would be lost.
        if (c == '"' && quoted && i + 1 < text.size() && text[i + 1] == '"') {
            entries.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            entries.emplace_back();
        } else {
            entries.back() += c;
        }
    }
    std::vector<std::string> out;
    for (const auto& e : entries) {
        // Trimming comes after the quotes are gone, so blanks at the edges of a quoted entry are
        // dropped as well.
        std::string trimmed = TrimBlanks(e);
        if (!trimmed.empty())
            out.push_back(std::move(trimmed));
    }
    return out;
}

std::string MailboxText(const TMailAddress& mailbox)
{
    if (mailbox.DisplayName.empty())
        return mailbox.Address;
    // Words of letters, digits and the other atom characters (UTF-8 included)
    // go as they are; anything else in double quotes.
    const bool plain = std::all_of(mailbox.DisplayName.begin(), mailbox.DisplayName.end(), [](char c) {
        return c == ' ' || IsAtext(static_cast<unsigned char>(c));
    });
    // A name with outer blanks needs quotes, because the parser skips blanks around unquoted
    // words. A dot is not an atom character, so "J. Baker" is quoted too.
    if (plain && mailbox.DisplayName.front() != ' ' && mailbox.DisplayName.back() != ' ')
        return mailbox.DisplayName + " <" + mailbox.Address + ">";
    std::string text = "\"";
    for (char c : mailbox.DisplayName) {
        // QuotedString takes the character after a backslash literally, so this escape brings back
        // the same name.
        if (c == '"' || c == '\\')
            text += '\\';
        text += c;
    }
    return text + "\" <" + mailbox.Address + ">";
}
