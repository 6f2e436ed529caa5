// Placeholder until the SMS channel is built: processes nothing.
#include "ChannelModules.h"

namespace {
class TdmSMS : public TChannelModule {
public:
    void ProcessPhoneMessages() override {}
    void ProcessTextMessages() override {}
};
}  // namespace

std::unique_ptr<TChannelModule> CreateSMSModule(TdmMain&) { return std::make_unique<TdmSMS>(); }
