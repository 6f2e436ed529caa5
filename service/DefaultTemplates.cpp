#include "service/DefaultTemplates.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "common/CommandChannel.h"
#include "common/TemplateFiles.h"

namespace fs = std::filesystem;

namespace {

const TTemplateKind kKinds[] = {TTemplateKind::EmailPhone,    TTemplateKind::EmailText,
                                TTemplateKind::SMSPhone,      TTemplateKind::SMSText,
                                TTemplateKind::PushoverPhone, TTemplateKind::PushoverText};

// A file that root writes into the administrators' folder stays editable by them.
void ShareWithAdministrators(const fs::path& file, const fs::path& folder)
{
    auto group = AdministratorGroup();
    struct stat info {};
    if (!group || ::geteuid() != 0 || ::stat(folder.c_str(), &info) != 0 || info.st_gid != *group)
        return;
    if (::chown(file.c_str(), static_cast<uid_t>(-1), *group) == 0)
        ::chmod(file.c_str(), 0660);
}

}  // namespace

void WriteDefaultTemplates(const std::string& folder, std::ostream& report)
{
    fs::create_directories(folder);
    for (TTemplateKind kind : kKinds) {
        const fs::path path = fs::path(folder) / DefaultTemplateFileName(kind);
        if (fs::exists(path)) {
            report << "kept: " << path.string() << '\n';
            continue;
        }
        SaveTemplateFile(path.string(), DefaultTemplateLines(kind));
        ShareWithAdministrators(path, folder);
        report << "written: " << path.string() << '\n';
    }
}
