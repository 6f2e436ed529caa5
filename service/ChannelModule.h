#pragma once
// What the processing cycle sees of a channel module (email, SMS, Pushover),
// and how the service object gets its three modules.
#include <functional>
#include <memory>
#include <string>

#include "common/TestMessage.h"

class TDeliveryCycle;

class TChannelModule {
public:
    virtual ~TChannelModule() = default;

    // Process the channel's phone-message queue, then its text-message queue,
    // in the running cycle. Neither throws: every failure is logged by the module.
    virtual void ProcessPhoneMessages(TDeliveryCycle& cycle) = 0;
    virtual void ProcessTextMessages(TDeliveryCycle& cycle) = 0;

    // Sends one short test message to one recipient with the settings in
    // Global, through the code that delivers queued messages, and tells the
    // outcome with the transcript. Nothing is queued or recorded. Never throws.
    virtual TTestMessageReport SendTestMessage(const std::string& recipient)
    {
        return {test_message::kFailed, "This channel cannot send a test message to " + recipient + ".", {}};
    }

    // The outcome of the channel's last batch; false until a batch ran, never
    // reset by the module.
    bool ProcessingSuccessful = false;
};

using TChannelModuleFactory = std::function<std::unique_ptr<TChannelModule>()>;

// Creates the three channel modules at each start.
struct TChannelModuleFactories {
    TChannelModuleFactory Email;
    TChannelModuleFactory SMS;
    TChannelModuleFactory Pushover;
};
