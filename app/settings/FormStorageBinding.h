#pragma once
// Binds the form storage to the main window's controls, found by object name: the radio groups
// Tasks, ImportOptions and CalType (through their "itemIndex" property), the line edits Edit1
// and Edit2, the check boxes TimeLimitCheckBox and OneFileCheckBox, the date edits FromDate and
// ToDate, and the window's own placement. A control that is missing is not stored.
#include "app/settings/FormStorage.h"

class QWidget;

namespace ostrel {

void BindFormStorage(TFormStorage& storage, QWidget* mainForm);

} // namespace ostrel
