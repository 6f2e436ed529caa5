#pragma once
// The six queue batches of the three channels (what tells them apart), and
// the channel module that runs a channel's two batches.
#include <utility>

#include "service/BatchRunner.h"
#include "service/ChannelModule.h"

struct TChannelBatches {
    TQueueBatchKind Phone;
    TQueueBatchKind Text;
};

extern const TChannelBatches kEmailBatches;
extern const TChannelBatches kSMSBatches;
extern const TChannelBatches kPushoverBatches;

// A channel module: its two operations run the channel's phone and text
// batches through the batch runner with processors from makeProcessor.
class TBatchChannelModule : public TChannelModule {
public:
    TBatchChannelModule(TdmMain& dataModule, const TChannelBatches& batches, TProcessorFactory makeProcessor);

    void ProcessPhoneMessages(TDeliveryCycle& cycle) override;
    void ProcessTextMessages(TDeliveryCycle& cycle) override;
    // The same outside a processing cycle: each batch with a delivery ledger
    // of its own, in memory.
    void ProcessPhoneMessages();
    void ProcessTextMessages();

private:
    TdmMain& FDataModule;
    const TChannelBatches& FBatches;
    TProcessorFactory FMakeProcessor;
};
