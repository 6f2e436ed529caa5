// The Pushover channel of the processing cycle: for each queue (phone
// messages, then text messages) a Pushover provider pushes the queued rows
// through the batch runner.
#include <memory>

#include "service/pushover/BwPushoverMessages.h"
#include "service/ChannelBatches.h"
#include "service/ChannelModules.h"
#include "service/Globals.h"

namespace {

std::unique_ptr<TBatchProcessor> CreatePushoverProcessor(bool phoneMessages)
{
    auto provider = std::make_unique<TPushoverProvider>();
    provider->ApplicationKey = Global.PushoverSettings.ApplicationKey;
    provider->UserKey = Global.PushoverSettings.UserKey;
    provider->TakeSettings(phoneMessages);
    return provider;
}

class TdmPushover : public TBatchChannelModule {
public:
    explicit TdmPushover(TdmMain& dataModule)
        : TBatchChannelModule(dataModule, kPushoverBatches, &CreatePushoverProcessor)
    {
    }

    void ProcessPushoverPhoneMessages() { ProcessPhoneMessages(); }
    void ProcessPushoverTextMessages() { ProcessTextMessages(); }
};

}  // namespace

std::unique_ptr<TChannelModule> CreatePushoverModule(TdmMain& dataModule)
{
    return std::make_unique<TdmPushover>(dataModule);
}
