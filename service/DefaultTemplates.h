#pragma once
// The six default template files put into the service's data folder, for a
// new installation or a demonstration (Orvalet6 --write-default-templates).
#include <ostream>
#include <string>

// Writes each default template that the folder does not hold yet (creating
// the folder when needed); a template file that exists is kept as it is, so
// an administrator's edits survive. Reports one line per file, "written: PATH"
// or "kept: PATH". Run as root in a folder of the administrators' group, a
// new file gets that group and mode 0660 so the Manager can edit it. Throws
// ETemplateFileError or std::filesystem::filesystem_error.
void WriteDefaultTemplates(const std::string& folder, std::ostream& report);
