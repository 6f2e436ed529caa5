#pragma once
// The six queue batches of the three channels: what tells them apart.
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
    TBatchChannelModule(TdmMain& dataModule, const TChannelBatches& batches, TProcessorFactory makeProcessor)
        : FDataModule(dataModule), FBatches(batches), FMakeProcessor(std::move(makeProcessor))
    {
    }

    void ProcessPhoneMessages() override
    {
        RunQueueBatch(FDataModule, FBatches.Phone, FMakeProcessor, ProcessingSuccessful);
    }
    void ProcessTextMessages() override
    {
        RunQueueBatch(FDataModule, FBatches.Text, FMakeProcessor, ProcessingSuccessful);
    }

private:
    TdmMain& FDataModule;
    const TChannelBatches& FBatches;
    TProcessorFactory FMakeProcessor;
};
