#include <gtest/gtest.h>

#include "../email/NamedCases.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TemplateFiles.h"
#include "TestFolderName.h"

namespace {

class TemplateFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FFolder = std::filesystem::temp_directory_path() / ("orvalet-templates-" + CurrentTestFolderName());
        std::filesystem::create_directories(FFolder);
    }
    void TearDown() override { std::filesystem::remove_all(FFolder); }

    std::string Write(const std::string& bytes)
    {
        std::string path = (FFolder / "t.template").string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path FFolder;
};

struct EncodingCase {
    const char* name;
    std::string bytes;
    TTemplateLines expected;
};

class TemplateEncoding : public TemplateFileTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(TemplateEncoding, IsDecodedToUtf8Lines) { EXPECT_EQ(LoadTemplateFile(Write(GetParam().bytes)), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateEncoding,
    ::testing::Values(
        EncodingCase{"Utf8Bom", "\xEF\xBB\xBFZo\xC3\xAB\r\n<caller>", {"Zoë", "<caller>"}},
        EncodingCase{"Utf16LittleEndianBom", std::string("\xFF\xFE" "Z\0\xEB\0\r\0\n\0x\0", 12), {"Zë", "x"}},
        EncodingCase{"Utf16BigEndianBom", std::string("\xFE\xFF\0Z\0\xEB\0\r\0\n\x20\xAC", 12), {"Zë", "€"}},
        EncodingCase{"Utf8WithoutBom", "Caf\xC3\xA9", {"Café"}},
        EncodingCase{"Windows1252", "Caf\xE9 \x80 \x93quoted\x94", {"Café € “quoted”"}},
        EncodingCase{"EveryLineEnd", "a\nb\rc\r\n\r\nd", {"a", "b", "c", "", "d"}},
        EncodingCase{"FinalLineEndAddsNoLine", "a\r\n", {"a"}},
        EncodingCase{"BlankLinesKept", "\r\n\r\n", {"", ""}},
        EncodingCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TemplateFileTest, MissingFileThrows)
{
    EXPECT_THROW(LoadTemplateFile((FFolder / "none.template").string()), ETemplateFileError);
}

TEST_F(TemplateFileTest, SavedFileHasCrLfAndNoByteOrderMark)
{
    std::string path = (FFolder / "s.template").string();
    SaveTemplateFile(path, {"<messagetitle>", "", "Taken By:  <sender>"});
    EXPECT_EQ(Read(path), "<messagetitle>\r\n\r\nTaken By:  <sender>\r\n");
    EXPECT_EQ(LoadTemplateFile(path), (TTemplateLines{"<messagetitle>", "", "Taken By:  <sender>"}));
}

TEST(DefaultTemplates, FileNames)
{
    EXPECT_EQ(DefaultTemplateFileName(TTemplateKind::EmailPhone), "EmailPhoneMessageTemplate.template");
    EXPECT_EQ(DefaultTemplateFileName(TTemplateKind::EmailText), "EmailTextMessageTemplate.template");
    EXPECT_EQ(DefaultTemplateFileName(TTemplateKind::SMSPhone), "SMSPhoneMessageTemplate.template");
    EXPECT_EQ(DefaultTemplateFileName(TTemplateKind::SMSText), "SMSTextMessageTemplate.template");
    EXPECT_EQ(DefaultTemplateFileName(TTemplateKind::PushoverPhone), "PushoverPhoneMessageTemplate.template");
    EXPECT_EQ(DefaultTemplateFileName(TTemplateKind::PushoverText), "PushoverTextMessageTemplate.template");
}

// Labelled lines put their value in column 12; separators are 37 hyphens.
void ExpectLayout(const TTemplateLines& lines)
{
    for (const auto& line : lines) {
        if (line.find_first_not_of('-') == std::string::npos && !line.empty())
            EXPECT_EQ(line.size(), 37u);
        auto colon = line.find(':');
        if (colon != std::string::npos && colon < 10 && line[0] != '<' && line.find('<') != std::string::npos)
            EXPECT_EQ(line.find('<'), 11u) << line;
    }
}

TEST(DefaultTemplates, EmailPhone)
{
    TTemplateLines lines = DefaultTemplateLines(TTemplateKind::EmailPhone);
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_EQ(lines[0], "<messagetitle>");
    EXPECT_EQ(lines[5], "Company:   <company>");
    EXPECT_EQ(lines[19], "<willbeinat>  <willbeinatlabel>: <willbeinattext>");
    EXPECT_EQ(lines[22], "");
    EXPECT_EQ(lines[23], "<message>");
    EXPECT_EQ(lines[25], "Taken By:  <sender>");
    ExpectLayout(lines);
}

TEST(DefaultTemplates, EmailTextLeavesOutTheCompany)
{
    TTemplateLines lines = DefaultTemplateLines(TTemplateKind::EmailText);
    ASSERT_EQ(lines.size(), 10u);
    for (const auto& line : lines)
        EXPECT_EQ(line.find("<company>"), std::string::npos);
    EXPECT_EQ(lines[0], "To:        <recipients>");
    EXPECT_EQ(lines[8], "<message>");
    ExpectLayout(lines);
}

TEST(DefaultTemplates, ShortMessages)
{
    const TTemplateLines phone{"<caller> from <company> called.  Please call on <phone>."};
    EXPECT_EQ(DefaultTemplateLines(TTemplateKind::SMSPhone), phone);
    EXPECT_EQ(DefaultTemplateLines(TTemplateKind::PushoverPhone), phone);
    EXPECT_EQ(DefaultTemplateLines(TTemplateKind::SMSText), TTemplateLines{"<message>"});
    EXPECT_EQ(DefaultTemplateLines(TTemplateKind::PushoverText), TTemplateLines{"<message>"});
}

}  // namespace
