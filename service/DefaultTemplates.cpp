/*
 * Hands each template kind's default lines to SaveNewTemplateFile in turn and counts refusals, so
 * that one bad file only fails the call after the loop.
 */
#include "service/DefaultTemplates.h"

#include <filesystem>

#include "common/TemplateFiles.h"

namespace fs = std::filesystem;

namespace {

const TTemplateKind kKinds[] = {TTemplateKind::EmailPhone,    TTemplateKind::EmailText,
                                TTemplateKind::SMSPhone,      TTemplateKind::SMSText,
                                TTemplateKind::PushoverPhone, TTemplateKind::PushoverText};

}  // namespace

void WriteDefaultTemplates(const std::string& folder, std::ostream& report)
{
    // Makes missing parent folders too; an existing folder is no error, so a repeated run works.
    fs::create_directories(folder);
    int refused = 0;
    for (TTemplateKind kind : kKinds) {
        const fs::path path = fs::path(folder) / DefaultTemplateFileName(kind);
        try {
            const bool written = SaveNewTemplateFile(path.string(), DefaultTemplateLines(kind));
            report << (written ? "written: " : "kept: ") << path.string() << '\n';
        } catch (const ETemplateFileError& e) {
            // Other exception types are not caught here and end the loop at once.
            report << "not written: " << e.what() << '\n';
            ++refused;
        }
    }
    // With two refused, the text starts "2 of the default templates".
    if (refused > 0)
        throw ETemplateFileError(std::to_string(refused) + " of the default templates could not be written (see above)");
}
