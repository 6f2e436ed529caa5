#include "ManagerGlobals.h"

#include "LocalSettings.h"

TGlobal Global;

QString ManagerDataFolder()
{
    return ToQ(LocalSettings().Text("data_root")) + "/Brellwick Software/Orvalet6";
}
