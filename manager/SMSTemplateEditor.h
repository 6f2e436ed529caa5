#pragma once
// The SMS template editor: at most 160 characters typed, with a counter of
// what is left; Tab moves the focus.
#include "manager/TemplateEditorBase.h"

namespace manager {

class TfrmSMSTemplateEditor : public TfrmTemplateEditor {
    Q_OBJECT
public:
    TfrmSMSTemplateEditor(QWidget* AOwner, const QString& ATemplateFilename, int AMessageType);
};

}  // namespace manager
