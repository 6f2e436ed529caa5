/*
 * Defines the shared Global record and returns the data folder as a QString.
 */
#include "manager/ManagerGlobals.h"

#include "common/DataFolder.h"

namespace manager {

TGlobal Global;

QString ManagerDataFolder()
{
    return ToQ(DataFolder());
}

}  // namespace manager
