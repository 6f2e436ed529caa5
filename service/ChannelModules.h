#pragma once
// The three channel modules that the service creates at start.
#include <memory>

#include "service/ChannelModule.h"
#include "service/DataModuleMain.h"

std::unique_ptr<TChannelModule> CreateEmailModule(TdmMain& dataModule);
std::unique_ptr<TChannelModule> CreateSMSModule(TdmMain& dataModule);
std::unique_ptr<TChannelModule> CreatePushoverModule(TdmMain& dataModule);
