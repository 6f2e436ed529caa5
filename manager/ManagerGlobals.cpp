#include "ManagerGlobals.h"

#include "LocalSettings.h"

namespace manager {

TGlobal Global;

QString ManagerDataFolder()
{
    return ToQ(LocalSettings().Text("data_root")) + "/Brellwick Software/Orvalet6";
}

}  // namespace manager
