// The default templates written into a data folder: every one of the six,
// readable back as the built-in text, and an administrator's file left alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/DataFolder.h"
#include "service/DefaultTemplates.h"
#include "common/LocalSettings.h"
#include "common/TemplateFiles.h"

namespace fs = std::filesystem;

namespace {

// The order counts: the test for a new folder builds the expected report by walking this list.
const TTemplateKind kKinds[] = {TTemplateKind::EmailPhone,    TTemplateKind::EmailText,
                                TTemplateKind::SMSPhone,      TTemplateKind::SMSText,
                                TTemplateKind::PushoverPhone, TTemplateKind::PushoverText};

// The process number in root keeps test programs running at the same time apart. Nothing is
// created up front, so tests that need root or folder make them. TearDown also copes with a root
// that was never made, as remove_all accepts a missing path.
class DefaultTemplatesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // One test changes data_root in the process-wide settings, which would otherwise carry
        // over into later tests.
        LocalSettings().Reset();
        fs::remove_all(root);
    }
    fs::path root = fs::temp_directory_path() / ("orvalet-default-templates-" + std::to_string(::getpid()));
    fs::path folder = root / "data" / "Brellwick Software" / "Orvalet6";
};

// Binary mode keeps CR LF as it is, so line ends are compared too. A file that cannot be opened
// reads as an empty string.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(DefaultTemplatesTest, DataFolderFollowsTheLocalSetting)
{
    LocalSettings().Set("data_root", (root / "data").string());
    EXPECT_EQ(fs::path(DataFolder()), folder);
}

TEST_F(DefaultTemplatesTest, WritesAllSixIntoANewFolder)
{
    std::ostringstream report;
    // Neither folder nor its parents exist yet, so the call has to create the whole path.
    WriteDefaultTemplates(folder.string(), report);
    std::string expected;
    for (TTemplateKind kind : kKinds) {
        const fs::path path = folder / DefaultTemplateFileName(kind);
        EXPECT_EQ(LoadTemplateFile(path.string()), DefaultTemplateLines(kind)) << path;
        expected += "written: " + path.string() + "\n";
    }
    EXPECT_EQ(report.str(), expected);
}

TEST_F(DefaultTemplatesTest, KeepsATemplateThatExists)
{
    fs::create_directories(folder);
    const fs::path edited = folder / DefaultTemplateFileName(TTemplateKind::SMSText);
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // templates are written.
    std::ofstream(edited, std::ios::binary) << "Edited: <message>\r\n";

    std::ostringstream report;
    WriteDefaultTemplates(folder.string(), report);
    EXPECT_EQ(ReadBytes(edited), "Edited: <message>\r\n");
    EXPECT_NE(report.str().find("kept: " + edited.string() + "\n"), std::string::npos) << report.str();
    // One existing file must not stop the others from being written.
    for (TTemplateKind kind : kKinds)
        EXPECT_TRUE(fs::is_regular_file(folder / DefaultTemplateFileName(kind)));
}

// A link (or a pipe) where a template goes is neither written through nor
// kept: the report says why, the other templates are written, and the call
// throws at the end.
TEST_F(DefaultTemplatesTest, ALinkInATemplatesPlaceIsNotWrittenThrough)
{
    fs::create_directories(folder);
    const fs::path victim = root / "victim";
    std::ofstream(victim) << "untouched\n";
    const fs::path linked = folder / DefaultTemplateFileName(TTemplateKind::EmailPhone);
    // The link points to a file that exists, so writing through it would replace "untouched".
    fs::create_symlink(victim, linked);

    std::ostringstream report;
    // The report goes to the caller's stream, so it can still be read after the exception.
    EXPECT_THROW(WriteDefaultTemplates(folder.string(), report), ETemplateFileError);
    EXPECT_EQ(ReadBytes(victim), "untouched\n");
    EXPECT_NE(report.str().find("not written: Cannot create file \"" + linked.string() +
                                "\": it is a symbolic link, which is not followed\n"),
              std::string::npos)
        << report.str();
    for (TTemplateKind kind : kKinds) {
        if (kind != TTemplateKind::EmailPhone) {
            EXPECT_NE(report.str().find("written: " + (folder / DefaultTemplateFileName(kind)).string()),
                      std::string::npos);
        }
    }
}

TEST_F(DefaultTemplatesTest, FolderThatCannotBeMadeThrows)
{
    // A stream does not create folders, so root has to exist before the blocking file can be
    // written into it.
    fs::create_directories(root);
    std::ofstream(root / "data") << "a file where the folder should be";
    std::ostringstream report;
    EXPECT_THROW(WriteDefaultTemplates(folder.string(), report), fs::filesystem_error);
    // The folder is made before any template is reported, so a failure there leaves the report
    // empty.
    EXPECT_EQ(report.str(), "");
}

}  // namespace
