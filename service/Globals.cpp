#include "Globals.h"

TGlobal Global;

void ResetGlobal() { Global = TGlobal{}; }
