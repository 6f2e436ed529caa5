// The Pushover channel of the processing cycle: for each queue (phone
// messages, then text messages) a Pushover provider pushes the queued rows
// through the batch runner.
#include <memory>

#include "service/pushover/PushoverModule.h"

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
