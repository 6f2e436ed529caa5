#pragma once
// The email template editor: no typing limit, Tab inserts a tab character,
// the full email placeholder vocabulary.
#include "manager/TemplateEditorBase.h"

namespace manager {

class TfrmEmailTemplateEditor : public TfrmTemplateEditor {
    Q_OBJECT
public:
    TfrmEmailTemplateEditor(QWidget* AOwner, const QString& ATemplateFilename, int AMessageType);
};

}  // namespace manager
