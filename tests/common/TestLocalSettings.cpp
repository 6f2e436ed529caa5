#include <gtest/gtest.h>

#include "LocalSettings.h"

namespace {

TEST(LocalSettings, DefaultsWithoutFile)
{
    TLocalSettings s;
    s.Load("/nonexistent/orvalet6.conf");
    EXPECT_EQ(s.Integer("server_port"), 12600);
    EXPECT_EQ(s.Text("data_root"), "/var/lib");
    EXPECT_EQ(s.Text("server_address"), "");
}

TEST(LocalSettings, ReadsKeysCommentsAndBlanks)
{
    TLocalSettings s;
    s.LoadFromText("# comment\n\n server_port = 5433 \nserver_address=127.0.0.1\n", "test.conf");
    EXPECT_EQ(s.Integer("server_port"), 5433);
    EXPECT_EQ(s.Text("server_address"), "127.0.0.1");
}

TEST(LocalSettings, ErrorsNameFileAndLine)
{
    TLocalSettings s;
    struct Bad { const char* text; const char* fragment; };
    for (Bad b : {Bad{"server_port = 1\njunk\n", "test.conf, line 2: expected key = value"},
                  Bad{"nosuch = 1\n", "test.conf, line 1: unknown setting 'nosuch'"},
                  Bad{"\nserver_port = abc\n", "test.conf, line 2: 'abc' is not a valid value for server_port"}}) {
        try {
            s.LoadFromText(b.text, "test.conf");
            ADD_FAILURE() << "no error for " << b.text;
        } catch (const ELocalSettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(b.fragment), std::string::npos) << e.what();
        }
    }
}

}  // namespace
