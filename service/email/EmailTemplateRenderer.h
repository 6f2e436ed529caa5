#pragma once
// Renders the two email templates: the phone-message vocabulary (with the
// label captions) and the text-message vocabulary. Each tag of the template
// is replaced once; the text that came from a value is never searched again
// (TemplateSubstitution.h).
#include <string>

#include "service/MessageRecords.h"
#include "service/InstallationSettings.h"
#include "common/TemplateSubstitution.h"

// "[X]" or "[ ]".
std::string CheckBoxText(bool checked);

// Substitutes every phone tag in every line, the captions taken from the
// label record. "<message>", in any letter case and on any line, becomes the
// message text when some line of the template holds "<message>" as written,
// else nothing; that text is returned.
std::string RenderPhoneTags(const TPhoneMessageData& data, const TMessageLabels& labels, TStringList& lines);

// Substitutes the text-message tags.
void RenderTextTags(const TTextMessageData& data, TStringList& lines);
