// The error dialog and the XML error log.
#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "common/Credentials.h"
#include "common/LocalSettings.h"
#include "manager/ErrorDialogs.h"
#include "tests/support/ManagerTestSupport.h"
#include "manager/MessageDialogs.h"

using namespace manager;

namespace {

// Checks the error log by writing entries through TErrorLog or ShowErrorDialog and then parsing
// the XML file again from disk. The fixture gives a test its own log folder, and the file appears
// there with the first entry. Besides the fields of an entry, the tests cover the life of the
// file: its permissions, adding to it in later runs, the backup of a damaged one and a folder that
// cannot be written. The last test starts the main window and looks at what that leaves in the
// log.
QDomDocument ReadXml(const QString& fileName)
{
    QFile file(fileName);
    // ASSERT cannot be used in a function that returns a value, so a failed open is recorded and
    // the caller goes on with an empty document.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << fileName.toStdString();
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(&file));
    return doc;
}

QStringList ChildNames(const QDomElement& e)
{
    QStringList names;
    // Steps through the direct child elements in document order and skips text and comments, so
    // the result can be compared with an ordered list.
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        names << c.tagName();
    return names;
}

class ErrorLog : public ::testing::Test {
protected:
    TManagerTestEnvironment Env;
    QString FileName() const { return Env.ErrorLogFolder() + "/QuorvelErrorLog.xml"; }
};

TEST_F(ErrorLog, EachErrorIsOneDataElementWithNineFieldsInOrder)
{
    TErrorLog log(Env.ErrorLogFolder());
    log.AddErrorLogEntry("0", etException, "first");
    // Carries characters that have a meaning in XML and a letter outside ASCII; they must come
    // back unchanged after writing and parsing.
    log.AddErrorLogEntry("42", etDatabaseError, "second <&> \"quoted\" ü");

    const QDomDocument doc = ReadXml(FileName());
    EXPECT_EQ(doc.documentElement().tagName(), "QuorvelErrorLog");
    const QDomNodeList data = doc.documentElement().elementsByTagName("Data");
    ASSERT_EQ(data.count(), 2);
    const QDomElement second = data.at(1).toElement();
    // The lists are compared position by position, so a moved field fails as well as a lost one.
    EXPECT_EQ(ChildNames(second), QStringList({"LogDate", "LogTime", "ComputerName", "WindowsUsername", "Username",
                                               "Application", "ErrorCode", "ErrorType", "ErrorText"}));
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d{2}-\\d{2}$").match(second.firstChildElement("LogDate").text()).hasMatch());
    // The milliseconds follow a colon, not a point, as in 09:05:07:042.
    EXPECT_TRUE(QRegularExpression("^\\d{2}:\\d{2}:\\d{2}:\\d{3}$").match(second.firstChildElement("LogTime").text()).hasMatch());
    EXPECT_FALSE(second.firstChildElement("WindowsUsername").text().isEmpty());
    EXPECT_EQ(second.firstChildElement("Username").text(), "");
    EXPECT_EQ(second.firstChildElement("Application").text(), "Quorvel");
    EXPECT_EQ(second.firstChildElement("ErrorCode").text(), "42");
    EXPECT_EQ(second.firstChildElement("ErrorType").text(), "Database Error");
    EXPECT_EQ(second.firstChildElement("ErrorText").text(), "second <&> \"quoted\" ü");
}

TEST_F(ErrorLog, TheFileIsReadableByItsOwnerOnlyAlsoWhenItExistedWider)
{
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                        | QFileDevice::WriteOther;
    {
        TErrorLog log(Env.ErrorLogFolder());
        log.AddErrorLogEntry("0", etException, "new file");
    }
    // The mask is needed because Qt can also report the rights of the current user as separate
    // flags, which would upset a plain comparison.
    EXPECT_EQ(QFile::permissions(FileName()) & (ownerOnly | others), ownerOnly);

    // A log left readable by everybody (an earlier version) is narrowed at the next entry.
    QFile::setPermissions(FileName(), ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    TErrorLog log(Env.ErrorLogFolder());
    log.AddErrorLogEntry("0", etException, "existing file");
    EXPECT_EQ(QFile::permissions(FileName()) & (ownerOnly | others), ownerOnly);
}

TEST_F(ErrorLog, TypeNames)
{
    // These names end up in ErrorType, so renumbering the types would label entries wrongly.
    EXPECT_EQ(TErrorLog::TypeName(0), "Error");
    EXPECT_EQ(TErrorLog::TypeName(1), "Database Error");
    EXPECT_EQ(TErrorLog::TypeName(2), "Exception");
    EXPECT_EQ(TErrorLog::TypeName(3), "Information");
}

TEST_F(ErrorLog, ALaterRunAddsToTheEntriesOfEarlierRuns)
{
    {
        TErrorLog first(Env.ErrorLogFolder());
        first.AddErrorLogEntry("0", etException, "run one, error one");
        first.AddErrorLogEntry("0", etException, "run one, error two");
    }
    // The first log object is gone by now, so its entries can only come from the file. New ones go
    // to the end, which puts "run two" at index 2.
    TErrorLog second(Env.ErrorLogFolder());
    second.AddErrorLogEntry("0", etException, "run two");
    const QDomNodeList data = ReadXml(FileName()).documentElement().elementsByTagName("Data");
    ASSERT_EQ(data.count(), 3);
    EXPECT_EQ(data.at(0).firstChildElement("ErrorText").text(), "run one, error one");
    EXPECT_EQ(data.at(2).firstChildElement("ErrorText").text(), "run two");
}

TEST_F(ErrorLog, AnUnreadableFileIsKeptAsBackupAndANewDocumentStarts)
{
    // The first content cannot be parsed. The second is valid XML under a foreign root and already
    // has a Data element, so the final count of 1 also shows that nothing was taken over from it.
    const struct {
        const char* Name;
        QByteArray Content;
    } cases[] = {
        {"not XML", "this is not <xml"},
        {"another root", "<?xml version=\"1.0\"?><Other><Data/></Other>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir().mkpath(Env.ErrorLogFolder());
        // Removes the backup of the round before, so the one found below must come from this
        // round.
        QFile::remove(FileName() + ".bak");
        QFile file(FileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.Content);
        // Closing writes out the buffered content before the log reads the file.
        file.close();

        TErrorLog log(Env.ErrorLogFolder());
        log.AddErrorLogEntry("0", etError, "after the damage");

        QFile backup(FileName() + ".bak");
        ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
        EXPECT_EQ(backup.readAll(), c.Content);
        EXPECT_EQ(ReadXml(FileName()).documentElement().elementsByTagName("Data").count(), 1);
    }
}

TEST_F(ErrorLog, ShowErrorDialogRecordsTheContentAndShowsAllFourTexts)
{
    // Only the third text goes into the log; the title, the instruction and the expanded text
    // appear in the box alone.
    ShowErrorDialog("Title", "Instruction", "Content", "Expanded");
    const QStringList shown = TakeShownTexts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], "Title\nInstruction\nContent\nExpanded");
    const QDomElement data = ReadXml(FileName()).documentElement().firstChildElement("Data");
    EXPECT_EQ(data.firstChildElement("ErrorCode").text(), "0");
    EXPECT_EQ(data.firstChildElement("ErrorType").text(), "Exception");
    EXPECT_EQ(data.firstChildElement("ErrorText").text(), "Content");
}

TEST_F(ErrorLog, AnUnwritableLogStillShowsTheDialogAndSaysWhy)
{
    // A file where the folder should be: nothing can be written below it.
    QDir().mkpath(QFileInfo(Env.ErrorLogFolder()).path());
    QFile blocker(Env.ErrorLogFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ShowErrorDialog("Title", "Instruction", "Content", "Expanded");
    const QStringList shown = TakeShownTexts();
    ASSERT_EQ(shown.size(), 1);
    // Only the beginning is compared, because the reason that follows can differ between systems.
    EXPECT_TRUE(shown[0].startsWith("Title\nInstruction\nContent\nExpanded\n\nUnable to save the error log"))
        << shown[0].toStdString();
}

// The window connecting with the built-in login notes it once per start in
// the error log, naming the settings to set; with a login of the
// installation's own it notes nothing.
TEST_F(ErrorLog, TheBuiltInLoginIsNotedOncePerStart)
{
    TFakeDataModule dm;
    // A password other than the default is enough to count as the installation's own. This start
    // has to come first: once the built-in login has been noted, a missing note would prove
    // nothing.
    LocalSettings().Set("db_login_password", EncipherCredential("the installation's own"));
    { auto own = StartMainWindow(dm); }
    EXPECT_FALSE(QFile::exists(FileName())) << "nothing noted";

    LocalSettings().Set("db_login_password", TLocalSettings::DefaultValue("db_login_password"));
    // Each pass builds and destroys a whole window, so the single entry shows that the note is
    // remembered outside the window. Noting it earlier in the same process would leave no entry
    // here.
    for (int start = 0; start < 2; ++start)
        auto frm = StartMainWindow(dm);
    const QDomDocument doc = ReadXml(FileName());
    const QDomNodeList entries = doc.documentElement().elementsByTagName("Data");
    ASSERT_EQ(entries.size(), 1) << "once per start of the program";
    const QDomElement data = entries.at(0).toElement();
    EXPECT_EQ(data.firstChildElement("ErrorType").text(), "Error");
    EXPECT_EQ(data.firstChildElement("ErrorText").text().toStdString(),
              "the built-in database credentials are in use; set db_login_user and db_login_password in " +
                  TLocalSettings::DefaultPath());
}

}  // namespace
