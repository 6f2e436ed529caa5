/*
 * Gives the service core one factory per channel; calling a factory builds a new module on the
 * same data module, which is captured by reference.
 */
#include "service/ChannelModuleFactories.h"

#include "service/email/EmailModule.h"
#include "service/pushover/PushoverModule.h"
#include "service/sms/SMSModule.h"

TChannelModuleFactories ChannelModuleFactories(TdmMain& dataModule)
{
    return {.Email = [&dataModule] { return std::make_unique<TdmEmail>(dataModule); },
            .SMS = [&dataModule] { return std::make_unique<TdmSMS>(dataModule); },
            .Pushover = [&dataModule] { return std::make_unique<TdmPushover>(dataModule); }};
}
