// Files and folders written in a folder others may write to: no link is
// followed, only a plain file of its own with the expected owner is written,
// and what root makes in another user's folder goes to that user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/SafeFiles.h"
#include "tests/support/TestFolderName.h"

namespace fs = std::filesystem;

namespace {

// Ids without an entry in /etc/passwd, for folders and files of another user.
constexpr uid_t kOtherUser = 54331;
// Neither root nor the folder's owner. The refusal expected in the last test spells out 54331 and
// 54332, so a change of these ids has to be made there too.
constexpr uid_t kThirdUser = 54332;
constexpr gid_t kOtherGroup = 54333;

// Gives each test a fresh folder to work in. The planted links lead to its subfolder "outside",
// where the text of "victim" and the absence of new entries show that nothing was written through
// them.
class SafeFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Folder = fs::temp_directory_path() / ("orvalet-safefiles-" + CurrentTestFolderName());
        // Clears what an interrupted run may have left, since a leftover would make a file that
        // should be new exist already.
        fs::remove_all(Folder);
        fs::create_directories(Folder / "outside");
        Write(Folder / "outside/victim", "untouched\n");
    }
    void TearDown() override { fs::remove_all(Folder); }

    static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string Read(const fs::path& path)
    {
        // A file that cannot be opened also reads as an empty string, so compare the result with
        // text that is not empty.
        std::ifstream in(path);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The reason OpenInFolder gives for name, or "" when it opened it.
    std::string Refusal(const std::string& name, TSafeFileRequest request = {.Access = O_WRONLY})
    {
        try {
            // The folder is opened inside the try block too, so a refusal of the folder itself
            // also comes back as the reason. An opened file is dropped at once; only the outcome
            // counts.
            OpenInFolder(OpenSafeFolder(Folder.string()), name, request);
            return "";
        } catch (const ESafeFileError& e) {
            return e.what();
        }
    }

    fs::path Folder;
};

TEST_F(SafeFilesTest, CreatesAMissingFileAndOpensAnExistingOne)
{
    const TSafeFolder folder = OpenSafeFolder(Folder.string());
    TSafeFile made = OpenInFolder(folder, "new", {.Access = O_WRONLY, .Mode = 0640});
    EXPECT_TRUE(made.Created);
    EXPECT_TRUE(S_ISREG(made.Info.st_mode));
    ASSERT_EQ(::write(made.Fd.Get(), "x", 1), 1);
    made.Fd.Reset();
    // O_APPEND puts the second write behind the first. Written from offset 0, or after a
    // truncation, the file would hold "y" and not "xy".
    TSafeFile again = OpenInFolder(folder, "new", {.Access = O_WRONLY | O_APPEND});
    EXPECT_FALSE(again.Created);
    ASSERT_EQ(::write(again.Fd.Get(), "y", 1), 1);
    EXPECT_EQ(Read(Folder / "new"), "xy");
    EXPECT_NE(Refusal("missing", {.Access = O_WRONLY, .Create = false}).find("No such file"), std::string::npos);
    EXPECT_NE(Refusal("new", {.Access = O_WRONLY, .CreateOnly = true}).find("File exists"), std::string::npos);
}

// What may stand where a file is written, and what the refusal says.
struct TPlantedCase {
    // Becomes the last part of the test's name, so it must be unique and keep to letters and
    // digits. The test also compares it to leave out two cases.
    const char* Name;
    std::function<void(const fs::path& at, const fs::path& folder)> Plant;
    const char* Reason;
};

// The hard link gives "victim" a second name, hence the 2 names in its message. The link to
// nothing is there because a create that followed it would bring outside/made into being.
const TPlantedCase kPlanted[] = {
    {"LinkToAFile", [](const fs::path& at, const fs::path& f) { fs::create_symlink(f / "outside/victim", at); },
     "it is a symbolic link, which is not followed"},
    {"LinkToNothing", [](const fs::path& at, const fs::path& f) { fs::create_symlink(f / "outside/made", at); },
     "it is a symbolic link, which is not followed"},
    {"LinkToAFolder", [](const fs::path& at, const fs::path& f) { fs::create_symlink(f / "outside", at); },
     "it is a symbolic link, which is not followed"},
    {"HardLink", [](const fs::path& at, const fs::path& f) { fs::create_hard_link(f / "outside/victim", at); },
     "it has another name (a hard link, 2 names)"},
    {"Pipe", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0666); }, "it is not a plain file"},
    {"Folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, "it is not a plain file"},
};

class PlantedThing : public SafeFilesTest, public ::testing::WithParamInterface<TPlantedCase> {};

TEST_P(PlantedThing, IsNeitherWrittenNorFollowed)
{
    GetParam().Plant(Folder / "target", Folder);
    // The reason must be the same however the file is to be opened. A blocking open of the pipe
    // for writing alone would wait for a reader, so in that case it also matters that the call
    // returns.
    for (const TSafeFileRequest& request : {TSafeFileRequest{.Access = O_WRONLY}, TSafeFileRequest{.Access = O_RDWR},
                                            TSafeFileRequest{.Access = O_WRONLY | O_APPEND, .Create = false}}) {
        const std::string why = Refusal("target", request);
        EXPECT_NE(why.find(GetParam().Reason), std::string::npos) << why;
        EXPECT_EQ(why.rfind("\"" + (Folder / "target").string() + "\": ", 0), 0u) << why;
    }
    EXPECT_EQ(Read(Folder / "outside/victim"), "untouched\n");
    EXPECT_FALSE(fs::exists(Folder / "outside/made"));
    // The four link cases must be refused by CheckFileInFolder as well; the pipe is tried with it
    // in the next test.
    if (std::string(GetParam().Name) != "Folder" && std::string(GetParam().Name) != "Pipe") {
        EXPECT_THROW(CheckFileInFolder(OpenSafeFolder(Folder.string()), "target"), ESafeFileError);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedThing, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SafeFilesTest, CheckFileInFolderTakesAMissingOrPlainFile)
{
    Write(Folder / "plain", "x");
    ::mkfifo((Folder / "pipe").c_str(), 0666);
    const TSafeFolder folder = OpenSafeFolder(Folder.string());
    EXPECT_NO_THROW(CheckFileInFolder(folder, "plain"));
    EXPECT_NO_THROW(CheckFileInFolder(folder, "missing"));
    EXPECT_THROW(CheckFileInFolder(folder, "pipe"), ESafeFileError);
    // A missing plain name passes, as shown above, so this refusal has to come from the path
    // inside the name.
    EXPECT_THROW(CheckFileInFolder(folder, "../plain"), ESafeFileError) << "a plain name only";
}

TEST_F(SafeFilesTest, AFolderInPlaceOfALinkIsNotOpened)
{
    fs::create_symlink(Folder / "outside", Folder / "linked");
    try {
        OpenSafeFolder((Folder / "linked").string());
        ADD_FAILURE() << "opened a folder through a link";
    } catch (const ESafeFileError& e) {
        EXPECT_NE(std::string(e.what()).find("link"), std::string::npos) << e.what();
    }
    // The second argument lets the link be followed; equal inode numbers show that both calls
    // reached the same folder.
    EXPECT_EQ(OpenSafeFolder((Folder / "linked").string(), true).Info.st_ino,
              OpenSafeFolder((Folder / "outside").string()).Info.st_ino)
        << "an administrator's link above the shared folders is followed when asked";
}

TEST_F(SafeFilesTest, MakeFolderInMakesOrOpensAFolderButNoLink)
{
    const TSafeFolder folder = OpenSafeFolder(Folder.string());
    bool created = false;
    TSafeFolder logs = MakeFolderIn(folder, "Logs", 0750, &created);
    EXPECT_TRUE(created);
    EXPECT_TRUE(S_ISDIR(logs.Info.st_mode));
    // The flag is still true from the first call, so this call has to set it to false itself when
    // it finds the folder in place.
    MakeFolderIn(folder, "Logs", 0750, &created);
    EXPECT_FALSE(created);
    fs::create_symlink(Folder / "outside/new-folder", Folder / "planted");
    EXPECT_THROW(MakeFolderIn(folder, "planted", 0750), ESafeFileError);
    EXPECT_FALSE(fs::exists(Folder / "outside/new-folder"));
}

TEST(SafeFilesPaths, SplitIntoFolderAndName)
{
    using P = std::pair<std::string, std::string>;
    // The split is at the last slash: a bare name gets "." as its folder, the root keeps its
    // slash, and a trailing slash leaves the name empty. The outer parentheses keep the comma in
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(SplitFolderAndName("/var/lib/x/Deliveries.db"), (P{"/var/lib/x", "Deliveries.db"}));
    EXPECT_EQ(SplitFolderAndName("Deliveries.db"), (P{".", "Deliveries.db"}));
    EXPECT_EQ(SplitFolderAndName("/Deliveries.db"), (P{"/", "Deliveries.db"}));
    EXPECT_EQ(SplitFolderAndName("a/b/"), (P{"a/b", ""}));
}

// Root in a folder of another user (the service's data folder): what it makes
// goes to that user and group, with the mode asked for less others' bits; a
// file of a third user is not written; in root's own folder nothing changes hands.
class SafeFilesAsRoot : public SafeFilesTest {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the tests below can rely on being
        // root.
        if (::geteuid() != 0)
            GTEST_SKIP() << "owners can be given by root only";
        SafeFilesTest::SetUp();
        // The set-group-id bit in its mode 02770 makes new entries take the folder's group on
        // Linux. Their owner would still be root unless it is changed.
        fs::create_directory(Folder / "shared");
        ASSERT_EQ(::chown((Folder / "shared").c_str(), kOtherUser, kOtherGroup), 0);
        ::chmod((Folder / "shared").c_str(), 02770);
    }
};

TEST_F(SafeFilesAsRoot, WhatRootMakesInAnotherUsersFolderGoesToThatUser)
{
    const TSafeFolder shared = OpenSafeFolder((Folder / "shared").string());
    TSafeFile file = OpenInFolder(shared, "template", {.Access = O_WRONLY, .Mode = 0666});
    EXPECT_EQ(file.Info.st_uid, kOtherUser);
    EXPECT_EQ(file.Info.st_gid, kOtherGroup);
    // The mask 07777 drops the file type bits. 0666 without the bits for others is 0660; the umask
    // is not set for this part, and one of 022 would cut that to 0640 if it applied.
    EXPECT_EQ(file.Info.st_mode & 07777, 0660u);
    TSafeFolder logs = MakeFolderIn(shared, "Logs", 02770);
    EXPECT_EQ(logs.Info.st_uid, kOtherUser);
    EXPECT_EQ(logs.Info.st_mode & 07777, 02770u);

    // Root's own folder: the file stays root's, with the umask's mode.
    const mode_t mask = ::umask(022);
    // 0666 without the bits of umask 022 is 0644. The umask belongs to the whole process, so the
    // old one is put back right after this call, before the checks.
    TSafeFile own = OpenInFolder(OpenSafeFolder(Folder.string()), "own", {.Access = O_WRONLY, .Mode = 0666});
    ::umask(mask);
    EXPECT_EQ(own.Info.st_uid, 0u);
    EXPECT_EQ(own.Info.st_mode & 07777, 0644u);
}

TEST_F(SafeFilesAsRoot, RootWritesOnlyFilesOfRootOrOfTheFoldersOwner)
{
    for (const auto& [name, owner] : {std::pair<const char*, uid_t>{"root's", 0}, {"owner's", kOtherUser},
                                      {"third user's", kThirdUser}}) {
        const fs::path path = Folder / "shared" / name;
        Write(path, "x");
        // Root creates all three files, so the owner is given afterwards; 0 leaves the first with
        // root and changes only its group.
        ASSERT_EQ(::chown(path.c_str(), owner, kOtherGroup), 0);
    }
    const TSafeFolder shared = OpenSafeFolder((Folder / "shared").string());
    EXPECT_NO_THROW(OpenInFolder(shared, "root's", {.Access = O_WRONLY}));
    EXPECT_NO_THROW(OpenInFolder(shared, "owner's", {.Access = O_WRONLY}));
    try {
        OpenInFolder(shared, "third user's", {.Access = O_WRONLY});
        ADD_FAILURE() << "root wrote a third user's file";
    } catch (const ESafeFileError& e) {
        EXPECT_NE(std::string(e.what()).find("it belongs to user id 54332, not to root or to user id 54331 (the "
                                             "folder's owner); not written by root"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
