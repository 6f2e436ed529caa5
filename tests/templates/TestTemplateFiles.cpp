/*
 * Template files are written to a temporary folder as exact bytes, then loaded, saved and edited
 * through the functions under test. The fixture makes that folder before each test and deletes it
 * afterwards, so tests share no files. LoadTemplateFile reads afresh at each call, whereas a
 * TTemplateFile object is called repeatedly to show that it notices edits, removal and a change of
 * path. The last group needs no files: it checks the names and built-in lines of the default
 * templates, including their column layout.
 */
#include <gtest/gtest.h>

#include "tests/email/NamedCases.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/TemplateFiles.h"
#include "tests/support/TestFolderName.h"

namespace {

// Gives each test its own folder, named after the running test so that tests running side by side
// do not disturb each other. TearDown removes it with all its contents, so links, pipes and large
// files made by a test need no cleanup of their own.
class TemplateFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FFolder = std::filesystem::temp_directory_path() / ("orvalet-templates-" + CurrentTestFolderName());
        std::filesystem::create_directories(FFolder);
    }
    void TearDown() override { std::filesystem::remove_all(FFolder); }

    // Binary mode keeps line ends and zero bytes as given. The stream is a temporary that closes
    // at the end of its statement, so the bytes are on file before the path is returned. The name
    // is fixed: a second call in the same test overwrites the first file.
    std::string Write(const std::string& bytes)
    {
        std::string path = (FFolder / "t.template").string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Returns the raw bytes without going through LoadTemplateFile, which would hide the line ends
    // and any byte order mark that the save tests need to see.
    std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path FFolder;
};

// The bytes are a std::string and not a char pointer because UTF-16 text contains zero bytes. The
// name becomes part of the test's name, so it may hold only letters and digits.
struct EncodingCase {
    const char* name;
    std::string bytes;
    TStringList expected;
};

class TemplateEncoding : public TemplateFileTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(TemplateEncoding, IsDecodedToUtf8Lines) { EXPECT_EQ(LoadTemplateFile(Write(GetParam().bytes)), GetParam().expected); }

// The UTF-16 cases pass the length 12 explicitly, because a plain literal would end at its first
// zero byte: 2 bytes of mark plus 5 characters of 2 bytes each. Without a mark, bytes that are
// valid UTF-8 are taken as such, and others as Windows-1252, where a lone E9 is "é". In
// EveryLineEnd, CR LF counts as one line end, so "c\r\n\r\nd" yields one blank line and not three.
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
    // The last line gets a line end too. Loading does not turn it into a fourth line, so saving
    // and loading again gives back the same three lines.
    EXPECT_EQ(Read(path), "<messagetitle>\r\n\r\nTaken By:  <sender>\r\n");
    EXPECT_EQ(LoadTemplateFile(path), (TStringList{"<messagetitle>", "", "Taken By:  <sender>"}));
}

// A kept template file is read again after each kind of edit, at the next
// call, even when the edit keeps the size and puts back the modification time.
struct EditCase {
    const char* name;
    // A plain function pointer, so the lambdas in the cases below can capture nothing and must do
    // their work from the path alone.
    void (*edit)(const std::filesystem::path& file);
    TStringList expected;
};

class TemplateFileEdit : public TemplateFileTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(TemplateFileEdit, IsSeenAtTheNextCall)
{
    const std::string path = Write("<caller> A\r\n");
    TTemplateFile file;
    // The file is read twice before the edit, so that the object has lines to keep, and twice
    // after it, so that the new lines are shown to be kept as well as noticed.
    EXPECT_EQ(file.Lines(path), TStringList{"<caller> A"});
    EXPECT_EQ(file.Lines(path), TStringList{"<caller> A"});
    GetParam().edit(path);
    EXPECT_EQ(file.Lines(path), GetParam().expected);
    EXPECT_EQ(file.Lines(path), GetParam().expected);
}

// Overwrites the contents of the existing file, unlike the rename case below, which puts a
// different file under the same name.
void Rewrite(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Edits, TemplateFileEdit,
    ::testing::Values(
        EditCase{"SameSize", [](const auto& f) { Rewrite(f, "<caller> B\r\n"); }, {"<caller> B"}},
        EditCase{"SameSizeAndModificationTime",
                 [](const auto& f) {
                     // The time has to be fetched before the rewrite changes it. Both texts are 12
                     // bytes long ("<caller> A" and "<phone>  C" are 10 each, plus CR LF), so
                     // comparing size and modification time alone would miss this edit.
                     auto modified = std::filesystem::last_write_time(f);
                     Rewrite(f, "<phone>  C\r\n");
                     std::filesystem::last_write_time(f, modified);
                 },
                 {"<phone>  C"}},
        EditCase{"Longer", [](const auto& f) { Rewrite(f, "<caller> A\r\n<phone>\r\n"); }, {"<caller> A", "<phone>"}},
        EditCase{"Emptied", [](const auto& f) { Rewrite(f, ""); }, {}},
        EditCase{"ReplacedBySaveAndRename",
                 [](const auto& f) {
                     // The new file is written in the same folder because a rename cannot cross
                     // file systems. It replaces the old template in one step.
                     auto saved = f.parent_path() / "saved.tmp";
                     Rewrite(saved, "<company>\r\n");
                     std::filesystem::rename(saved, f);
                 },
                 {"<company>"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TemplateFileTest, KeptFileThatIsGoneThrowsAndAnotherPathIsRead)
{
    const std::string first = Write("first\r\n");
    const std::string second = (FFolder / "second.template").string();
    SaveTemplateFile(second, {"second"});
    TTemplateFile file;
    EXPECT_EQ(file.Lines(first), TStringList{"first"});
    EXPECT_EQ(file.Lines(second), TStringList{"second"});
    std::filesystem::remove(first);
    // Lines kept from the earlier call must not stand in for a file that is gone. The failure also
    // leaves the object usable, as the next call shows.
    EXPECT_THROW(file.Lines(first), ETemplateFileError);
    EXPECT_EQ(file.Lines(second), TStringList{"second"});
}

// What is not a plain file of at most 1 MB is refused with a reason, at
// once: a pipe put in a template's place does not stall the reader.
TEST_F(TemplateFileTest, OnlyAPlainFileOfAtMostOneMegabyteIsRead)
{
    const std::string pipe = (FFolder / "pipe.template").string();
    // Nobody ever opens this pipe for writing, so an ordinary blocking open for reading would hang
    // the test instead of failing it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    const std::string largest = Write(std::string(kMaxTemplateBytes, 'x'));
    // Exactly the limit is still accepted. The content has no line end, so it comes back as a
    // single line of full length.
    EXPECT_EQ(LoadTemplateFile(largest).at(0).size(), kMaxTemplateBytes);
    const std::string larger = (FFolder / "large.template").string();
    std::ofstream(larger, std::ios::binary) << std::string(kMaxTemplateBytes + 1, 'x');

    // Each fragment starts with the quote that closes the path in the message, so the reason must
    // follow directly after the path. The larger file is one byte over the limit: 1048576 + 1 =
    // 1048577.
    const std::pair<std::string, std::string> refused[] = {
        {pipe, "\" is not a plain file (a folder, a pipe or a device); it is not read"},
        {FFolder.string(), "\" is not a plain file"},
        {larger, "\" holds 1048577 bytes; a template may hold at most 1048576 bytes (1 MB)"},
    };
    for (const auto& [path, reason] : refused) {
        // The first pass uses LoadTemplateFile and the second a new TTemplateFile, since both ways
        // of reading must refuse with the same reason.
        for (int kept = 0; kept < 2; ++kept) {
            try {
                TTemplateFile file;
                if (kept)
                    file.Lines(path);
                else
                    LoadTemplateFile(path);
                ADD_FAILURE() << "read " << path;
            } catch (const ETemplateFileError& e) {
                EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
            }
        }
    }
}

// Saving goes through the folder without following a link; a template that
// is there already is kept by SaveNewTemplateFile.
TEST_F(TemplateFileTest, SavingFollowsNoLinkAndKeepsWhatIsThere)
{
    const auto victim = FFolder / "victim";
    std::ofstream(victim) << "untouched\n";
    std::filesystem::create_symlink(victim, FFolder / "linked.template");
    // This link points to a file that does not exist. An open that creates files would follow it
    // and make "made", which is checked for after the loop.
    std::filesystem::create_symlink(FFolder / "made", FFolder / "dangling.template");
    for (const char* name : {"linked.template", "dangling.template"}) {
        const std::string path = (FFolder / name).string();
        // Both save functions must refuse both links, which gives four attempts. One that succeeds
        // reaches ADD_FAILURE and is reported without ending the loop.
        for (bool onlyNew : {false, true}) {
            try {
                if (onlyNew)
                    SaveNewTemplateFile(path, {"x"});
                else
                    SaveTemplateFile(path, {"x"});
                ADD_FAILURE() << "wrote through " << name;
            } catch (const ETemplateFileError& e) {
                EXPECT_NE(std::string(e.what()).find("it is a symbolic link, which is not followed"), std::string::npos)
                    << e.what();
            }
        }
    }
    EXPECT_EQ(Read(victim.string()), "untouched\n");
    EXPECT_FALSE(std::filesystem::exists(FFolder / "made"));

    const std::string kept = Write("edited\r\n");
    // The result tells whether a file was written: false leaves the edited template as it was,
    // true means the defaults were saved under a new name.
    EXPECT_FALSE(SaveNewTemplateFile(kept, {"default"}));
    EXPECT_EQ(Read(kept), "edited\r\n");
    const std::string fresh = (FFolder / "fresh.template").string();
    EXPECT_TRUE(SaveNewTemplateFile(fresh, {"default"}));
    EXPECT_EQ(Read(fresh), "default\r\n");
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
void ExpectLayout(const TStringList& lines)
{
    for (const auto& line : lines) {
        // An empty line also has no character other than a hyphen, so it is excluded here;
        // otherwise each blank line would be expected to be 37 long.
        if (line.find_first_not_of('-') == std::string::npos && !line.empty()) {
            EXPECT_EQ(line.size(), 37u);
        }
        auto colon = line.find(':');
        // Picks out lines with a short label before a tag. In "Company:   <company>" the colon is
        // at index 7 and the tag at 11, which is column 12 counted from one. Lines that begin with
        // a tag, such as the <willbeinat> one, are left out, as their label is itself a tag of
        // varying length.
        if (colon != std::string::npos && colon < 10 && line[0] != '<' && line.find('<') != std::string::npos) {
            EXPECT_EQ(line.find('<'), 11u) << line;
        }
    }
}

TEST(DefaultTemplates, EmailPhone)
{
    TStringList lines = DefaultTemplateLines(TTemplateKind::EmailPhone);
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
    TStringList lines = DefaultTemplateLines(TTemplateKind::EmailText);
    ASSERT_EQ(lines.size(), 10u);
    for (const auto& line : lines)
        EXPECT_EQ(line.find("<company>"), std::string::npos);
    EXPECT_EQ(lines[0], "To:        <recipients>");
    EXPECT_EQ(lines[8], "<message>");
    ExpectLayout(lines);
}

TEST(DefaultTemplates, ShortMessages)
{
    // SMS and Pushover share this wording for phone messages, so a change to one default alone
    // fails here. The two spaces between the sentences are part of the comparison.
    const TStringList phone{"<caller> from <company> called.  Please call on <phone>."};
    EXPECT_EQ(DefaultTemplateLines(TTemplateKind::SMSPhone), phone);
    EXPECT_EQ(DefaultTemplateLines(TTemplateKind::PushoverPhone), phone);
    EXPECT_EQ(DefaultTemplateLines(TTemplateKind::SMSText), TStringList{"<message>"});
    EXPECT_EQ(DefaultTemplateLines(TTemplateKind::PushoverText), TStringList{"<message>"});
}

}  // namespace
