#pragma once
// The service's real channel modules: the one place where the service core
// reaches into the channel folders.
#include "service/ChannelModule.h"
#include "service/DataModuleMain.h"

// TdmEmail, TdmSMS and TdmPushover on dataModule, which must outlive them.
TChannelModuleFactories ChannelModuleFactories(TdmMain& dataModule);
