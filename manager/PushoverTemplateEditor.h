#pragma once
// The Pushover template editor: at most 500 characters typed, with a counter of
// what is left; Tab moves the focus.
#include "manager/TemplateEditorBase.h"

namespace manager {

class TfrmPushoverTemplateEditor : public TfrmTemplateEditor {
    Q_OBJECT
public:
    TfrmPushoverTemplateEditor(QWidget* AOwner, const QString& ATemplateFilename, int AMessageType);
};

}  // namespace manager
