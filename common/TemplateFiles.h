#pragma once
// Template files: reading (in whatever encoding the file was saved), writing,
// and the six default templates.
#include <cstddef>
#include <stdexcept>
#include <string>

#include "common/TemplateSubstitution.h"

class ETemplateFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest template file that is read (1 MB): a template is a page of
// text, and the service reads it for each message.
inline constexpr std::size_t kMaxTemplateBytes = 1024 * 1024;

// Reads a template into lines (split at CR LF, LF or CR; no empty last line
// for a final line end). A UTF-8 or UTF-16 byte-order mark decides the
// encoding; otherwise UTF-8 when the bytes are valid UTF-8, else Windows-1252.
// The lines are UTF-8. The file is opened without waiting and must be a
// regular file of at most kMaxTemplateBytes: a pipe, a device, a folder or a
// larger file throws ETemplateFileError saying so, as does a file that cannot
// be read.
TStringList LoadTemplateFile(const std::string& path);

// One template file read as LoadTemplateFile does, kept between messages: it
// is read again only when the file changed (its size, modification or change
// time, or the file itself, as after a save that replaces it), so an edit
// takes effect at the next message.
class TTemplateFile {
public:
    // The lines of the file at path. Throws ETemplateFileError when the file
    // cannot be read.
    const TStringList& Lines(const std::string& path);

private:
    struct TStamp {
        unsigned long long Device = 0, Inode = 0;
        long long Size = -1, Modified = 0, Changed = 0;  // times in nanoseconds
        bool operator==(const TStamp&) const = default;
    };
    std::string FPath;
    TStamp FStamp;
    TStringList FLines;
};

// Decodes file contents as LoadTemplateFile does.
std::string DecodeTemplateBytes(const std::string& bytes);

// Writes the lines, each followed by CR LF, in the locale's character set
// without a byte-order mark, replacing the file's text. The file is opened
// through its folder without following a link and must be a plain file of its
// own (SafeFiles.h): a template that root writes into the shared data folder
// goes to the folder's owner, mode 0660. Throws ETemplateFileError saying why.
void SaveTemplateFile(const std::string& path, const TStringList& lines);

// The same for a template that is not there yet: false, and nothing written,
// when a plain file of that name is there already; a link, a pipe or another
// thing in its place throws ETemplateFileError saying why.
bool SaveNewTemplateFile(const std::string& path, const TStringList& lines);

enum class TTemplateKind { EmailPhone, EmailText, SMSPhone, SMSText, PushoverPhone, PushoverText };

// "EmailPhoneMessageTemplate.template" and so on.
std::string DefaultTemplateFileName(TTemplateKind kind);

// The lines of the default template of that kind.
TStringList DefaultTemplateLines(TTemplateKind kind);
