#pragma once
// The three channel modules that the service creates at start; each channel
// folder defines its own.
#include <memory>

#include "service/ChannelBatches.h"
#include "service/DataModuleMain.h"

std::unique_ptr<TBatchChannelModule> CreateEmailModule(TdmMain& dataModule);
std::unique_ptr<TBatchChannelModule> CreateSMSModule(TdmMain& dataModule);
std::unique_ptr<TBatchChannelModule> CreatePushoverModule(TdmMain& dataModule);
