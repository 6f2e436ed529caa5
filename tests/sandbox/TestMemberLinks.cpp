// A member of the group orvalet may write the data folder, so they may put a
// link (or, where fs.protected_hardlinks is off, a hard link to root's file)
// where the programs will write. Root then runs them: Orvalet6
// --write-default-templates, the service itself, and the Manager's template
// Save and Recreate (SaveTemplateFile). Nothing outside the data folder is
// created or changed, and the program says why it did not write. A stranger
// cannot plant anything. Needs root (setpriv).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/BwActivityLogs.h"
#include "common/TemplateFiles.h"
#include "tests/sandbox/SandboxSupport.h"

using namespace sandbox;
namespace fs = std::filesystem;

namespace {

const char* const kTemplates[] = {"EmailPhoneMessageTemplate.template", "EmailTextMessageTemplate.template",
                                  "SMSPhoneMessageTemplate.template",   "SMSTextMessageTemplate.template",
                                  "PushoverPhoneMessageTemplate.template", "PushoverTextMessageTemplate.template"};

class MemberLinks : public ServiceUser {
protected:
    void SetUp() override
    {
        ServiceUser::SetUp();
        if (IsSkipped())
            return;
        // The data folder as the package leaves it (its parents root's), and
        // root's files outside it.
        fs::create_directories(DataFolder());
        for (const std::string& folder : {Dir / "data", Dir / "data/Brellwick Software"}) {
            ::chown(folder.c_str(), 0, 0);
            ::chmod(folder.c_str(), 0755);
        }
        ::chown(DataFolder().c_str(), Account.Uid, Account.Gid);
        ::chmod(DataFolder().c_str(), 02770);
        fs::create_directories(Outside);
        testsupport::WriteFile(Outside / "victim", "root's own\n");
        Before = Snapshot(Outside);
    }

    // The member puts a symbolic link to target at name (a path in the data folder).
    void PlantLink(const std::string& name, const fs::path& target)
    {
        auto ln = RunAs(As(kMember, true), {"/bin/ln", "-s", target.string(), name});
        ASSERT_EQ(ln->Wait(), 0) << ln->Stderr();
    }

    // Nothing outside was created or changed.
    void ExpectOutsideUntouched() { EXPECT_EQ(Snapshot(Outside), Before); }

    std::string Data(const std::string& name) const { return DataFolder() + "/" + name; }

    const fs::path Outside = Dir / "outside";
    std::map<std::string, std::string> Before;
};

TEST_F(MemberLinks, AStrangerCannotPlantALink)
{
    auto ln = RunAs(As(kStranger, false), {"/bin/ln", "-s", (Outside / "victim").string(), Data(kTemplates[0])});
    EXPECT_NE(ln->Wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Data(kTemplates[0]))));
}

TEST_F(MemberLinks, RootWritesNoDefaultTemplateThroughALink)
{
    // Links to root's file and to files that do not exist yet.
    for (std::size_t i = 0; i < std::size(kTemplates); ++i)
        PlantLink(Data(kTemplates[i]), i % 2 ? Outside / "victim" : Outside / ("new-" + std::to_string(i)));

    auto run = Start({"--write-default-templates"});
    EXPECT_EQ(run->Wait(), 1);
    ExpectOutsideUntouched();
    for (const char* name : kTemplates)
        EXPECT_NE(run->Stdout().find("not written: Cannot create file \"" + Data(name) +
                                     "\": it is a symbolic link, which is not followed"),
                  std::string::npos)
            << run->Stdout();
    EXPECT_NE(run->Stderr().find("6 of the default templates could not be written"), std::string::npos)
        << run->Stderr();
}

TEST_F(MemberLinks, RootWritesNoDefaultTemplateIntoAHardLinkAndSharesTheOthers)
{
    // Where fs.protected_hardlinks is off a member can link root's file;
    // root stands in for that member here.
    ASSERT_EQ(::link((Outside / "victim").c_str(), Data(kTemplates[0]).c_str()), 0);
    Before = Snapshot(Outside);

    auto run = Start({"--write-default-templates"});
    EXPECT_EQ(run->Wait(), 1);
    ExpectOutsideUntouched();
    EXPECT_NE(run->Stdout().find("it has another name (a hard link"), std::string::npos) << run->Stdout();
    // The templates root did write belong to the service and the group.
    for (std::size_t i = 1; i < std::size(kTemplates); ++i)
        EXPECT_EQ(Owner(Data(kTemplates[i])), "orvalet:orvalet 660") << kTemplates[i];
}

TEST_F(MemberLinks, TheManagersSaveFollowsNoLink)
{
    PlantLink(Data(kTemplates[0]), Outside / "victim");
    PlantLink(Data(kTemplates[1]), Outside / "new");
    for (const char* name : {kTemplates[0], kTemplates[1]}) {
        try {
            // The function behind the editors' Save and the Recreate commands.
            SaveTemplateFile(Data(name), DefaultTemplateLines(TTemplateKind::EmailPhone));
            ADD_FAILURE() << "wrote through the link " << name;
        } catch (const ETemplateFileError& e) {
            EXPECT_NE(std::string(e.what()).find("it is a symbolic link, which is not followed"), std::string::npos)
                << e.what();
        }
    }
    ExpectOutsideUntouched();
}

// The ledger and today's logs (activity, error, processor) are links: root's
// service writes none of them and says why; nothing is delivered without its
// ledger, and nothing is lost.
TEST_F(MemberLinks, RootsServiceWritesNoLedgerOrLogThroughALink)
{
    StartSmtp();
    SaveSettings(true, false, false);
    const int entry = Queue(kEmail, TMessageKind::Phone, "bob@example.test");
    auto prepare = RunAs(As(kMember, true), {"/bin/mkdir", "-m", "2770", Data("Logs")});
    ASSERT_EQ(prepare->Wait(), 0) << prepare->Stderr();
    const std::string today = FormatLogDate();
    PlantLink(Data("Deliveries.db"), Outside / "ledger");
    PlantLink(Data("Logs/Orvalet" + today + ".log"), Outside / "victim");
    PlantLink(Data("Logs/Errors-" + today + ".log"), Outside / "errors");
    PlantLink(Data("Orvalet" + today + ".log"), Outside / "processor");

    auto run = Start({"--run-once"});
    run->Wait();
    ExpectOutsideUntouched();
    EXPECT_NE(run->Stderr().find("it is a symbolic link, which is not followed"), std::string::npos)
        << run->Stderr();
    EXPECT_TRUE(Mails().empty());
    EXPECT_EQ(Unmarked(), std::set<int>{entry});
}

TEST_F(MemberLinks, RootsServiceMakesNoLogFolderThroughALink)
{
    PlantLink(Data("Logs"), Outside / "logs");
    auto run = Start({"--run-once"});
    run->Wait();
    ExpectOutsideUntouched();
    EXPECT_NE(run->Stderr().find("it is not a folder (or a link in place of one)"), std::string::npos)
        << run->Stderr();
}

}  // namespace
