#include "service/pushover/PushoverModule.h"

#include <memory>

#include "service/Globals.h"
#include "service/pushover/BwPushoverMessages.h"

namespace {

std::unique_ptr<TBatchProcessor> CreatePushoverProcessor(bool phoneMessages)
{
    auto provider = std::make_unique<TPushoverProvider>();
    provider->Account = Global.PushoverSettings;
    provider->TakeSettings(phoneMessages);
    return provider;
}

}  // namespace

TdmPushover::TdmPushover(TdmMain& dataModule)
    : TBatchChannelModule(dataModule, kPushoverBatches, &CreatePushoverProcessor)
{
}
