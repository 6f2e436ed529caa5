#pragma once
// The six default template files put into the service's data folder, for a
// new installation or a demonstration (Orvalet6 --write-default-templates).
#include <ostream>
#include <string>

// Writes each default template that the folder does not hold yet (creating
// the folder when needed); a template file that exists is kept as it is, so
// an administrator's edits survive. Reports one line per file, "written: PATH",
// "kept: PATH" or "not written: PATH: why" (a link, a pipe or a hard link in a
// template's place, which is never followed). Run as root in the shared data
// folder, a new file goes to the folder's owner and group with mode 0660 so
// the Manager can edit it (SafeFiles.h). Throws ETemplateFileError when a
// template was not written, after trying the others, or
// std::filesystem::filesystem_error when the folder cannot be made.
void WriteDefaultTemplates(const std::string& folder, std::ostream& report);
