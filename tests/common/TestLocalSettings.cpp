/*
 * Checks how a settings object takes in a file or a text, and how it turns one down. The tests on
 * files build a small file with TConfFile, set its mode or owner, and call Load on it, mostly
 * through LoadError, which turns the exception into a string. The tests on text hand it straight
 * to LoadFromText with a made-up file name for the messages. The port tells the outcomes apart:
 * TConfFile writes 5433, while the default is 12600.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/LocalSettings.h"

namespace fs = std::filesystem;

namespace {

// A settings file in a fresh folder, with the given mode and owner.
struct TConfFile {
    // The process id in the name keeps two runs apart, but two TConfFile objects alive in one
    // process would share the folder. Dir has to stay declared before Path, which is built from
    // it.
    fs::path Dir = fs::temp_directory_path() / ("orvalet-conf-" + std::to_string(::getpid()));
    fs::path Path = Dir / "orvalet6.conf";
    TConfFile()
    {
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        // The unnamed stream is closed at the end of this statement, so the text is written out
        // before a test loads the file.
        std::ofstream(Path) << "server_port = 5433\n";
    }
    ~TConfFile() { fs::remove_all(Dir); }
};

// Gives the message of the refusal, or an empty string when Load went through. An exception of
// another type is not caught here and fails the calling test.
std::string LoadError(const std::string& path)
{
    TLocalSettings s;
    try {
        s.Load(path);
    } catch (const ELocalSettingsError& e) {
        return e.what();
    }
    return "";
}

TEST(LocalSettings, TheFileMustBeChangeableByItsOwnerAlone)
{
    struct TCase {
        mode_t Mode;
        uid_t Owner;  // -1: the test's own user
        std::string Error;  // empty: loads
    };
    // Run as root, only root's own file is trusted.
    const std::string otherOwner = ::geteuid() == 0 ? "run as root, only a file of root's is used"
                                                    : "it must belong to root or orvalet";
    // The write bits for group and others (022) decide: 0644 has neither and loads, 0660 has 020
    // and 0602 has 002, and one of them is enough for a refusal. The changed owner stands last
    // because GTEST_SKIP leaves the whole test, not just this round of the loop.
    const TCase cases[] = {
        {0640, static_cast<uid_t>(-1), ""},
        {0600, static_cast<uid_t>(-1), ""},
        {0644, static_cast<uid_t>(-1), ""},
        {0666, static_cast<uid_t>(-1), "mode 0666 lets others than its owner change it"},
        {0660, static_cast<uid_t>(-1), "mode 0660 lets others than its owner change it"},
        {0602, static_cast<uid_t>(-1), "mode 0602 lets others than its owner change it"},
        {0640, 54321, "owned by user id 54321 (mode 0640); " + otherOwner + "; refusing to use it"},
    };
    for (const auto& c : cases) {
        TConfFile conf;
        ASSERT_EQ(::chmod(conf.Path.c_str(), c.Mode), 0);
        if (c.Owner != static_cast<uid_t>(-1) && ::chown(conf.Path.c_str(), c.Owner, static_cast<gid_t>(-1)) != 0)
            GTEST_SKIP() << "changing a file's owner needs root";
        std::string error = LoadError(conf.Path);
        if (c.Error.empty()) {
            EXPECT_EQ(error, "") << std::oct << c.Mode;
        } else {
            // A backward search from position 0 can match only at the start, so this asks whether
            // the message begins with the path.
            EXPECT_EQ(error.rfind(conf.Path.string() + ": ", 0), 0u) << "names the file: " << error;
            EXPECT_NE(error.find(c.Error), std::string::npos) << error;
        }
    }
}

// The credentials (the database's, their key, the mail account's OAuth2
// secrets) are for root and the group orvalet: a file that holds any of them
// and that anyone may read is refused, and none of its values is used; the
// same file without credentials may be read by all.
TEST(LocalSettings, AFileWithCredentialsThatAnyoneMayReadIsRefused)
{
    const std::pair<const char*, const char*> keys[] = {
        {"db_login_user", "database"},          {"db_login_password", "database"},
        {"db_encryption_password", "database"}, {"db_signature", "database"},
        {"credential_key", "database"},         {"smtp_oauth_client_secret", "mail account"},
        {"smtp_oauth_refresh_token", "mail account"}};
    for (const auto& [key, owner] : keys) {
        for (mode_t mode : {0644, 0604, 0640, 0600}) {
            TConfFile conf;
            // Appended, so the port line stays in front of the credential and the check below can
            // tell whether it was taken.
            std::ofstream(conf.Path, std::ios::app) << key << " = x\n";
            ::chmod(conf.Path.c_str(), mode);
            // Declared outside the try block, and not left to LoadError, because its values are
            // looked at after the refusal.
            TLocalSettings s;
            std::string error;
            try {
                s.Load(conf.Path);
            } catch (const ELocalSettingsError& e) {
                error = e.what();
            }
            // Of the four modes, 0644 and 0604 have the read bit for others (04); 0640 and 0600
            // lack it and must load even with a credential inside.
            if (mode & S_IROTH) {
                char text[16];
                std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
                EXPECT_EQ(error, conf.Path.string() + ": mode " + text +
                                     " lets anyone read the " + owner + " credentials it holds (" + key +
                                     "); refusing to use it (chmod 0640 " + conf.Path.string() + ")");
                EXPECT_EQ(s.Integer("server_port"), 12600) << "nothing of a refused file is used";
            } else {
                EXPECT_EQ(error, "") << key << " " << std::oct << mode;
            }
        }
    }
}

TEST(LocalSettings, AnExistingFileThatCannotBeReadIsAnError)
{
    TConfFile conf;
    fs::create_directories(conf.Dir / "folder.conf");
    EXPECT_NE(LoadError(conf.Dir / "folder.conf"), "");
    // Not the same as a missing file, which leaves the defaults in place without an error: here
    // the path runs through a plain file.
    std::string error = LoadError(conf.Path.string() + "/below");  // a file where a folder should be
    EXPECT_EQ(error.rfind(conf.Path.string() + "/below: cannot be read: ", 0), 0u) << error;
    // Root can read a file whatever its mode bits, so this holds for other users only.
    if (::geteuid() != 0) {
        ::chmod(conf.Path.c_str(), 0);
        EXPECT_NE(LoadError(conf.Path).find("cannot be read: Permission denied"), std::string::npos);
    }
}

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

// What came from the file is shown with its control characters escaped and
// a long word shortened, so an error message cannot drive the terminal or
// fill the screen.
TEST(LocalSettings, ErrorsShowOddTextEscapedAndShortened)
{
    TLocalSettings s;
    // 10 x 1024 x 1024 = 10485760 bytes, the size the message must state after the first 80
    // characters.
    const std::string longKey(10 * 1024 * 1024, 'k');
    struct Bad {
        std::string text;
        std::string message;
    };
    // The doubled backslashes expect the visible characters \x1B, not the control byte itself. The
    // carriage return before the line end must not show up in the quoted value.
    const Bad cases[] = {
        {"\x1b]0;owned\x07 = 1\n", "test.conf, line 1: unknown setting '\\x1B]0;owned\\x07'"},
        {"server_port = 1\x1b[2J\r\n", "test.conf, line 1: '1\\x1B[2J' is not a valid value for server_port"},
        {longKey + " = 1\n", "test.conf, line 1: unknown setting '" + std::string(80, 'k') + "... (10485760 bytes in all)'"},
    };
    for (const auto& b : cases) {
        try {
            s.LoadFromText(b.text, "test.conf");
            ADD_FAILURE() << "no error";
        } catch (const ELocalSettingsError& e) {
            EXPECT_EQ(e.what(), b.message);
        }
    }
}

}  // namespace
