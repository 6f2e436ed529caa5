#include "manager/ManagerGlobals.h"

#include "common/LocalSettings.h"

namespace manager {

TGlobal Global;

QString ManagerDataFolder()
{
    return ToQ(LocalSettings().Text("data_root")) + "/Brellwick Software/Orvalet6";
}

}  // namespace manager
