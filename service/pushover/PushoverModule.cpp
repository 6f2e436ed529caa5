// Placeholder until the Pushover channel is built: processes nothing.
#include "ChannelModules.h"

namespace {
class TdmPushover : public TChannelModule {
public:
    void ProcessPhoneMessages() override {}
    void ProcessTextMessages() override {}
};
}  // namespace

std::unique_ptr<TChannelModule> CreatePushoverModule(TdmMain&) { return std::make_unique<TdmPushover>(); }
