// Placeholder until the Email channel is built: processes nothing.
#include "ChannelModules.h"

namespace {
class TdmEmail : public TChannelModule {
public:
    void ProcessPhoneMessages() override {}
    void ProcessTextMessages() override {}
};
}  // namespace

std::unique_ptr<TChannelModule> CreateEmailModule(TdmMain&) { return std::make_unique<TdmEmail>(); }
