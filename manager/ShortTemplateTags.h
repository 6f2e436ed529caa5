#pragma once
// The placeholders offered by the SMS and Pushover editors (both renderers
// know the same short vocabulary).
#include <QStringList>

namespace manager {

inline QStringList ShortPhoneMessageTags()
{
    return {"<callaction>", "<calldetails>", "<caller>", "<date>", "<from>",   "<message>",
            "<phone>",      "<sender>",      "<subject>", "<time>", "<urgent>"};
}

inline QStringList ShortTextMessageTags()
{
    return {"<date>", "<message>", "<sender>", "<subject>", "<time>", "<urgent>"};
}

}  // namespace manager
