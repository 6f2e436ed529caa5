#pragma once
// Helpers of the bad-input tests: big and odd texts,
// and queue rows whose every nullable column is NULL.
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/HttpStub.h"
#include "tests/support/QuorvelTestServer.h"

// About ten megabytes of text: six megabytes of lines of growing length
// ending in LF or CR LF, then one line of four megabytes; two- and three-byte
// UTF-8 characters among ASCII.
inline std::string TenMegabyteText()
{
    const std::string piece = "caf\xc3\xa9 \xe2\x82\xac 100% & <b> ";
    std::string text;
    for (int i = 0; text.size() < 6u * 1024 * 1024; ++i) {
        for (int k = 0; k <= i % 50; ++k)
            text += piece;
        text += i % 2 ? "\r\n" : "\n";
    }
    while (text.size() < 10u * 1024 * 1024)
        text += piece;
    return text;
}

// The first `count` characters of UTF-8 text (whole characters).
inline std::string FirstCharacters(const std::string& text, std::size_t count)
{
    std::size_t i = 0;
    for (std::size_t chars = 0; i < text.size() && chars < count; ++chars) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(0, i);
}

inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A phone message from Ann (555) with `text` for its text, queued for `method`
// to `addresses`; the queue entry's ID.
inline int QueueBadInputPhone(TQuorvelTestServer& server, int method, const std::string& text,
                              const std::string& addresses, const std::string& subject = "Call")
{
    int id = server.AddPhoneMessage(TProcParams()
                                        .Add("PCaller", "Ann")
                                        .Add("PPhone", "555")
                                        .Add("PSubject", subject)
                                        .Add("PMessageDetails", 0)
                                        .Add("PMessageAction", 1)
                                        .Add("PPlainText", text)
                                        .Add("PSenderName", "Tom"));
    return server.QueueMessage(id, method, addresses);
}

// A phone message and a text message with NULL in every nullable column,
// each queued for every channel in `methods` twice: with NULL addresses and
// with one address ("+1555" for SMS, "phone" for Pushover, an email address
// for email). The entries are queued phone message first.
inline void QueueMessagesWithNulls(TQuorvelTestServer& server, std::initializer_list<int> methods,
                                   const std::string& emailAddress = "null@example.test")
{
    server.Sql("INSERT INTO \"Messages\" (\"Kind\") VALUES ('P'), ('T')");
    for (const char* kind : {"P", "T"})
        for (int method : methods) {
            const std::string address = method == 0 ? emailAddress : method == 1 ? "+1555" : "phone";
            server.Sql("INSERT INTO \"AutoForwardQueue\" (\"MessageID\", \"Method\", \"Addresses\") "
                       "SELECT \"MessageID\", $1::integer, a FROM \"Messages\", (VALUES (NULL), ($2)) v(a) "
                       "WHERE \"Kind\" = $3",
                       {std::to_string(method), address, std::string(kind)});
        }
}
