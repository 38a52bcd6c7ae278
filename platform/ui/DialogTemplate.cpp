/*
 * Finds dialogs and strings by scanning a module's tables in order, so the first entry with the id
 * wins; results point into the tables and are not freed.
 */
#include "platform/ui/DialogTemplate.h"

namespace platform::ui {

const DialogTemplate* FindDialog(const ModuleResources& resources, int dialogId) {
  for (size_t i = 0; i < resources.dialogCount; ++i)
    if (resources.dialogs[i] != nullptr && resources.dialogs[i]->resourceId == dialogId) return resources.dialogs[i];
  return nullptr;
}

const char* FindString(const ModuleResources& resources, int stringId) {
  for (size_t i = 0; i < resources.stringCount; ++i)
    if (resources.strings[i].id == stringId) return resources.strings[i].text;
  return nullptr;
}

}  // namespace platform::ui
