// The email processors where no mail server is involved.
#include <gtest/gtest.h>

#include "tests/email/NamedCases.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "service/email/BwEmailMessages.h"
#include "service/email/MailAddress.h"
#include "tests/support/ServiceEnvironment.h"
#include "tests/support/QueueRows.h"
#include "common/TemplateFiles.h"

namespace {

// Checks the phone and text email processors, the subject rule and the address helpers up to the
// point where mail would be sent. A processor test sets sender, template and rows directly, calls
// ProcessEmails and then reads MessageList, ProcessingSuccessful and the logs. MessageList names
// the rows that are finished with, including those that can never be sent; a held row is missing
// from it and is named in the logs instead. The two batch error tests take the template away or
// swap it after ParameterCheck has passed, so that rendering is what fails.
struct SubjectCase {
    // Becomes part of the test's name, so it must be unique in the table and may hold only
    // letters, digits and underscores.
    const char* name;
    int format;
    // Counts only when format is 2: the first case passes 5 with format 0 and still gets the
    // message's subject.
    int field;
    std::string custom;
    std::string recordSubject;
    std::string expected;
};

class EmailSubject : public ::testing::TestWithParam<SubjectCase> {};

TEST_P(EmailSubject, FollowsTheRule)
{
    TServiceEnvironment environment;
    TEmailPhoneMessages p;
    p.EmailSubjectFormat = GetParam().format;
    p.EmailSubjectField = GetParam().field;
    p.EmailSubject = GetParam().custom;
    EXPECT_EQ(p.BuildEmailSubject("Bob", "Acme", GetParam().recordSubject), GetParam().expected);
}

// Only format 0 replaces an empty subject with "[No Subject]". Format 2 with field 2 reads the
// same subject but leaves it empty, and so does an empty custom subject. A format or field outside
// the known values gives an empty subject, not an error.
INSTANTIATE_TEST_SUITE_P(
    Rules, EmailSubject,
    ::testing::Values(SubjectCase{"MessageSubject", 0, 5, "Custom", "Figures", "Figures"},
                      SubjectCase{"EmptyMessageSubject", 0, 0, "Custom", "", "[No Subject]"},
                      SubjectCase{"Custom", 1, 0, "Message from Quorvel", "Figures", "Message from Quorvel"},
                      SubjectCase{"EmptyCustom", 1, 0, "", "Figures", ""},
                      SubjectCase{"FieldCaller", 2, 0, "Custom", "Figures", "Bob"},
                      SubjectCase{"FieldCompany", 2, 1, "Custom", "Figures", "Acme"},
                      SubjectCase{"FieldSubject", 2, 2, "Custom", "", ""},
                      SubjectCase{"UnknownField", 2, 3, "Custom", "Figures", ""},
                      SubjectCase{"UnknownFormat", 3, 0, "Custom", "Figures", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommaText, QuotesWhatNeedsIt)
{
    EXPECT_EQ(CommaText({"a@x.test", "b@x.test"}), "a@x.test,b@x.test");
    // A leading space, a comma or a quote each cause the item to be quoted, and a quote inside is
    // doubled: q"@x.test becomes "q""@x.test".
    EXPECT_EQ(CommaText({" a@x.test", "a,b@x.test", "q\"@x.test"}), "\" a@x.test\",\"a,b@x.test\",\"q\"\"@x.test\"");
    EXPECT_EQ(CommaText({}), "");
}

TEST(AddressLines, SplitAtEveryLineEndAndSkipBlankLines)
{
    // CRLF counts as one line end, and LF or CR alone as one each, so three different separators
    // give four addresses.
    EXPECT_EQ(SplitAddressLines("a@x.test\r\nb@x.test\nc@x.test\rd@x.test"),
              (TStringList{"a@x.test", "b@x.test", "c@x.test", "d@x.test"}));
    // A line of spaces is dropped, but the spaces around a real address are kept; splitting does
    // not trim.
    EXPECT_EQ(SplitAddressLines(" a@x.test \r\n\r\n  \r\n"), TStringList{" a@x.test "});
    EXPECT_TRUE(SplitAddressLines("").empty());
}

// Each test gets a new environment and so starts with empty logs, which the exact line count in
// the settings test relies on.
class ProcessorTest : public ::testing::Test {
protected:
    TServiceEnvironment FEnvironment;
};

TEST_F(ProcessorTest, ProcessorLogIsNamedAfterTheDayInTheDataFolder)
{
    TEmailTextMessages p;
    EXPECT_EQ(p.ProcessorLog().LogFilename(), FEnvironment.Root() / ("Orvalet" + FormatLogDate() + ".log"));
    // A new processor has its log switched off, and the setter is expected to reach the log object
    // itself.
    EXPECT_FALSE(p.LogActive());
    p.SetLogActive(true);
    EXPECT_TRUE(p.ProcessorLog().Active());
}

TEST_F(ProcessorTest, ParameterCheckWantsAnExistingFile)
{
    TEmailPhoneMessages p;
    // No file name is set yet, so this call is the source of the E608 line below.
    EXPECT_FALSE(p.ParameterCheck());
    p.TemplateFilename = FEnvironment.Root() / "missing.template";
    EXPECT_FALSE(p.ParameterCheck());
    p.TemplateFilename = FEnvironment.Root().Path();  // a folder is not a template
    EXPECT_FALSE(p.ParameterCheck());
    p.TemplateFilename = FEnvironment.WriteTemplate("t.template", "<caller>\r\n");
    EXPECT_TRUE(p.ParameterCheck());
    // Read once after all four checks, so it holds the lines of each failed one.
    std::string log = FEnvironment.ProcessorLog();
    EXPECT_NE(log.find("  ERROR (E608): Email message template file not specified.\r\n"), std::string::npos);
    // This E609 line ends without a name, so it comes from the first check: an unset name is
    // reported as not specified and as not loadable.
    EXPECT_NE(log.find("  ERROR (E609): Unable to load email message template: \r\n"), std::string::npos);
    EXPECT_NE(log.find("  ERROR (E609): Unable to load email message template: " + FEnvironment.Root() /
                       "missing.template"),
              std::string::npos);
}

TEST_F(ProcessorTest, SettingsBlockNeverShowsThePassword)
{
    TEmailPhoneMessages p;
    p.SMTPServer = "mail.example.test";
    p.SMTPPort = 587;
    p.SMTPUsername = "clerk";
    p.SMTPPassword = "s3cret!";
    p.SSLConnection = false;
    p.LogAuthenticationSettings();
    std::string log = FEnvironment.ProcessorLog();
    for (const char* line : {"*** Authentication Settings ***", "Server:         mail.example.test",
                             "Port:           587", "Username:       clerk", "Password:       <encrypted>",
                             "SSL Connection: False"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("s3cret!"), std::string::npos);
    // Six of the nine lines are matched above. Counting line feeds over the whole log also catches
    // a line added to the block later, which might show more than it should.
    int lines = 0;
    for (char c : log)
        lines += c == '\n';
    EXPECT_EQ(lines, 9);
}

TEST_F(ProcessorTest, BlankSenderEndsTheBatchAtOnce)
{
    // Both processors can use this one set of rows, because a blank sender stops each of them
    // before it sends a row.
    TDataSet rows = PhoneQueue({TQueueRow{}});
    TEmailPhoneMessages phone;
    phone.DataSource = &rows;
    phone.ProcessEmails();
    TEmailTextMessages text;
    text.DataSource = &rows;
    text.ProcessEmails();
    EXPECT_TRUE(phone.MessageList().empty());
    EXPECT_FALSE(phone.ProcessingSuccessful());
    std::string log = FEnvironment.ProcessorLog();
    EXPECT_NE(log.find("  ERROR (E600): Sender Email Address cannot be blank!\r\n"), std::string::npos);
    EXPECT_NE(log.find("  Orvalet: Sender Email Address cannot be blank!\r\n"), std::string::npos);
    // Covers both the "Sending 1 message..." line and the "Sending email to:" line, so the batch
    // ended before either step.
    EXPECT_EQ(log.find("Sending "), std::string::npos);
}

TEST_F(ProcessorTest, EmptyQueueLogsTheCountAndStaysUnsuccessful)
{
    TDataSet rows = PhoneQueue({});
    TEmailPhoneMessages p;
    p.FromEmailAddress = "reception@example.test";
    p.DataSource = &rows;
    p.ProcessEmails();
    EXPECT_NE(FEnvironment.ProcessorLog().find("  Sending 0 messages...\r\n"), std::string::npos);
    // No row ran, so the flag keeps its starting value of false. An empty batch can't be told from
    // a failed one by this flag alone.
    EXPECT_FALSE(p.ProcessingSuccessful());
}

TEST_F(ProcessorTest, RowsWithoutRecipientsAreSkippedAndListedAsDone)
{
    TQueueRow first, second;
    first.AutoForwardID = 7;
    first.Addresses = "";
    second.AutoForwardID = 8;
    // Not empty as a string, but it splits into no addresses, so it must be treated like the first
    // row.
    second.Addresses = "\r\n  \r\n";
    TDataSet phoneRows = PhoneQueue({first, second});
    TEmailPhoneMessages phone;
    phone.FromEmailAddress = "reception@example.test";
    phone.DataSource = &phoneRows;
    phone.ProcessEmails();
    // Listing these rows as done takes them out of the queue; otherwise they would come back in
    // each cycle.
    EXPECT_EQ(phone.MessageList(), (TMessageList{"7", "8"}));
    // Skipped rows do not count as failures. No template was set either, so the recipients are
    // checked before a template is needed.
    EXPECT_TRUE(phone.ProcessingSuccessful());
    EXPECT_NE(FEnvironment.ProcessorLog().find("  Sending 2 messages...\r\n"), std::string::npos);
    EXPECT_NE(FEnvironment.ErrorLog().find(" - ERROR (E601): Unable to send email because there are no recipients!"),
              std::string::npos);

    TDataSet textRows = TextQueue({first});
    TEmailTextMessages text;
    text.FromEmailAddress = "reception@example.test";
    text.DataSource = &textRows;
    text.ProcessEmails();
    // The text processor follows the same rule as the phone one and lists the skipped row.
    EXPECT_EQ(text.MessageList(), TMessageList{"7"});
    EXPECT_NE(FEnvironment.ProcessorLog().find("  Sending 1 message...\r\n"), std::string::npos);
    EXPECT_NE(FEnvironment.ProcessorLog().find("  Unable to send email because there are no recipients!\r\n"),
              std::string::npos);
}

TEST_F(ProcessorTest, UnknownEngineSendsNothingAndRecordsNothing)
{
    TDataSet rows = PhoneQueue({TQueueRow{}});
    TEmailPhoneMessages p;
    p.FromEmailAddress = "reception@example.test";
    p.TemplateFilename = FEnvironment.WriteTemplate("t.template", "<caller>\r\n");
    p.Authentication = 3;  // no TEmailEngine value
    p.DataSource = &rows;
    p.ProcessEmails();
    // The row is not listed, so it stays queued until the engine setting is one the processor
    // knows.
    EXPECT_TRUE(p.MessageList().empty());
    EXPECT_FALSE(p.ProcessingSuccessful());
    // The engine is checked before the line that announces a send, so the log does not claim an
    // attempt.
    EXPECT_EQ(FEnvironment.ProcessorLog().find("Sending email to:"), std::string::npos);
    EXPECT_NE(FEnvironment.ProcessorLog().find("email engine setting 3 is not known"), std::string::npos);
}

// One pairing of message kind and engine with the log prefixes expected for it. The prefixes are
// matched exactly, spaces included.
struct RowErrorCase {
    const char* name;
    bool phone;
    TEmailEngine engine;
    std::string sendError;  // the send operation's own line
    // Tells whether the send line must also be in the error log; false means it must be missing
    // there.
    bool sendErrorInErrorLog;
    // The row's ID, " - " and the reason are appended to this prefix.
    std::string batchError;
};

// ProcessorTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RowError : public ProcessorTest, public ::testing::WithParamInterface<RowErrorCase> {};

// The template vanishes after the check: no message can be rendered. Each row
// is held (one E900 line) and the batch goes on with the next.
TEST_P(RowError, HoldsTheRowAndTheBatchGoesOn)
{
    const RowErrorCase& c = GetParam();
    TQueueRow first, second;
    first.AutoForwardID = 41;
    second.AutoForwardID = 42;
    TDataSet rows = c.phone ? PhoneQueue({first, second}) : TextQueue({first, second});
    // Held through the common base, so the same steps run for phone and text rows.
    std::unique_ptr<TBaseEmailMessages> p;
    if (c.phone)
        p = std::make_unique<TEmailPhoneMessages>();
    else
        p = std::make_unique<TEmailTextMessages>();
    p->FromEmailAddress = "reception@example.test";
    p->TemplateFilename = FEnvironment.WriteTemplate("t.template", "<caller>\r\n");
    // Passing the check first shows that the template was usable, which leaves the removal below
    // as the cause of the errors.
    ASSERT_TRUE(p->ParameterCheck());
    std::filesystem::remove(p->TemplateFilename);
    p->Authentication = static_cast<int32_t>(c.engine);
    p->DataSource = &rows;
    p->ProcessEmails();

    EXPECT_TRUE(p->MessageList().empty());
    EXPECT_FALSE(p->ProcessingSuccessful());
    // Both rows fail, so reaching the end shows that the first failure did not stop the loop.
    EXPECT_TRUE(rows.Eof()) << "the batch went on to the end";
    std::string log = FEnvironment.ProcessorLog();
    std::string reason = "Cannot open file \"" + p->TemplateFilename + "\"";
    EXPECT_NE(log.find("  " + c.sendError + reason + "\r\n"), std::string::npos) << log;
    // For the phone cases this reads "ERROR (E602):  AutoForwardID: 41 - Cannot open file ...",
    // with the ID taken from the row.
    EXPECT_NE(log.find("  " + c.batchError + "41 - " + reason + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  " + c.batchError + "42 - " + reason + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  " + reason + "\r\n"), std::string::npos);
    std::string errors = FEnvironment.ErrorLog();
    EXPECT_NE(errors.find(c.batchError + "41 - "), std::string::npos);
    // Compares two booleans, so a send line that turns up in the error log unexpectedly fails the
    // test just as a missing one does.
    EXPECT_EQ(errors.find(c.sendError + reason) != std::string::npos, c.sendErrorInErrorLog) << errors;
    // The E900 line is the same for both kinds and all three engines, and each held row must have
    // its own.
    for (const char* id : {"41", "42"})
        EXPECT_NE(errors.find(std::string("ERROR (E900): AutoForwardID: ") + id +
                              " - Email to ann@example.test held: the message cannot be rendered: " + reason),
                  std::string::npos)
            << errors;
}

// Phone rows use E603 or E604 for the send and E602 for the batch; text rows use E606 or E607 and
// E605. The two spaces after E602 and the single one after E605 are part of the text being
// matched.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowError,
    ::testing::Values(
        RowErrorCase{"PhoneSSL", true, TEmailEngine::SSLEmail, "ERROR (E603): ", true, "ERROR (E602):  AutoForwardID: "},
        RowErrorCase{"PhoneIPWorks", true, TEmailEngine::SMTPEmail, "ERROR (E604): ", false, "ERROR (E602):  AutoForwardID: "},
        RowErrorCase{"PhoneClever", true, TEmailEngine::CleverEmail, "ERROR (E604): ", false, "ERROR (E602):  AutoForwardID: "},
        RowErrorCase{"TextSSL", false, TEmailEngine::SSLEmail, "ERROR (E606): ", true, "ERROR (E605): AutoForwardID: "},
        RowErrorCase{"TextIPWorks", false, TEmailEngine::SMTPEmail, "ERROR (E607): ", true, "ERROR (E605): AutoForwardID: "},
        RowErrorCase{"TextClever", false, TEmailEngine::CleverEmail, "ERROR (E607): ", true, "ERROR (E605): AutoForwardID: "}),
    [](const auto& info) { return std::string(info.param.name); });

// After the check, the template turns into something that must not be read
// whole (a pipe, a file over 1 MB) or renders a message over 16 MB: each row
// is held with the reason at once, and nothing waits on the pipe.
struct BoundedTemplateCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything. It must leave
    // its replacement under the same path, since the processor keeps that name.
    void (*swap)(const std::string& path);
    // Fills the <message> tag. Only the sixteen megabyte case depends on its length.
    std::string plainText;
    std::string reason;
};

class BoundedTemplate : public ProcessorTest, public ::testing::WithParamInterface<BoundedTemplateCase> {};

TEST_P(BoundedTemplate, HoldsEveryRowWithTheReason)
{
    const BoundedTemplateCase& c = GetParam();
    TQueueRow first, second;
    first.AutoForwardID = 41;
    second.AutoForwardID = 42;
    // Both rows carry the same text, so each must run into the same limit by itself.
    first.PlainText = second.PlainText = c.plainText;
    TDataSet rows = TextQueue({first, second});
    TEmailTextMessages p;
    p.FromEmailAddress = "reception@example.test";
    p.TemplateFilename = FEnvironment.WriteTemplate("t.template", "<message>\r\n");
    ASSERT_TRUE(p.ParameterCheck());
    // Runs after the check and before the batch, so the limits have to hold at the moment the
    // template is read for rendering.
    c.swap(p.TemplateFilename);
    p.DataSource = &rows;
    p.ProcessEmails();

    EXPECT_TRUE(p.MessageList().empty());
    EXPECT_TRUE(rows.Eof()) << "the batch went on to the end";
    const std::string errors = FEnvironment.ErrorLog();
    for (const char* id : {"41", "42"}) {
        const auto held = errors.find(std::string("ERROR (E900): AutoForwardID: ") + id +
                                      " - Email to ann@example.test held: the message cannot be rendered: ");
        // Must stop the test: with no match, held would be npos and the substr below would throw.
        // The failure text is cut to 2000 characters.
        ASSERT_NE(held, std::string::npos) << errors.substr(0, 2000);
        // Cuts out the single line of this row, so that a reason logged for the other row can't
        // satisfy the check.
        const std::string line = errors.substr(held, errors.find('\n', held) - held);
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedTemplate,
    ::testing::Values(
        BoundedTemplateCase{"Pipe",
                            [](const std::string& path) {
                                // mkfifo fails if the path already exists, so the template has to
                                // go first.
                                std::filesystem::remove(path);
                                // Opening a pipe for reading normally blocks until someone opens
                                // it for writing, and nobody does here. A reader that did not look
                                // at the file type first would hang the test.
                                ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
                            },
                            "x", "is not a plain file (a folder, a pipe or a device); it is not read"},
        BoundedTemplateCase{"LargerThanOneMegabyte",
                            [](const std::string& path) {
                                // The tag is 9 bytes and the padding 1048576, which gives the
                                // 1048585 bytes named in the expected reason. The size must be
                                // over the limit in the file itself, before any tag is filled in.
                                std::ofstream(path, std::ios::binary | std::ios::trunc)
                                    << "<message>" << std::string(kMaxTemplateBytes, ' ');
                            },
                            "x", "holds 1048585 bytes; a template may hold at most 1048576 bytes (1 MB)"},
        BoundedTemplateCase{"RendersMoreThanSixteenMegabytes",
                            [](const std::string& path) {
                                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                                // The template is only 20 times 11, or 220 bytes, well under the
                                // file limit. Filled with 1048576 bytes of text for each tag it
                                // comes to more than 20971520 bytes, past the limit of 16777216.
                                for (int i = 0; i < 20; ++i)
                                    out << "<message>\r\n";
                            },
                            std::string(1024 * 1024, 'm'),
                            "the message would be longer than 16777216 bytes (16 MB) once its template is filled "
                            "in, so it is not sent"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessorTest, AnUnreadableRowIsHeldWithItsStoredID)
{
    TQueueRow row;
    // Not a date, so reading the row fails before a message can be built from it.
    row.MessageDateTime = "yesterday";
    TDataSet rows = PhoneQueue({row});
    TEmailPhoneMessages p;
    p.FromEmailAddress = "reception@example.test";
    p.DataSource = &rows;
    p.ProcessEmails();
    // The 1 is the row's default ID. It must be reported even though another field of the same row
    // could not be read, or nobody could tell which entry to correct.
    EXPECT_NE(FEnvironment.ProcessorLog().find("ERROR (E602):  AutoForwardID: 1 - 'yesterday' is not a valid date"),
              std::string::npos)
        << FEnvironment.ProcessorLog();
    EXPECT_FALSE(p.ProcessingSuccessful());
}

}  // namespace
