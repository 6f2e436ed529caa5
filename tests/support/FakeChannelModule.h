#pragma once
// A channel module in memory for the tests of the processing cycle: records
// its two operations in a list the test shares with the data module, and runs
// what the test puts in its phone batch.
#include <functional>
#include <optional>
#include <string>

#include "common/Text.h"
#include "service/ChannelModule.h"
#include "service/ServiceLog.h"

class TFakeModule : public TChannelModule {
public:
    TFakeModule(std::string name, TStringList& calls) : Name(std::move(name)), Calls(calls) {}
    ~TFakeModule() override
    {
        if (Destroyed)
            *Destroyed = true;
    }

    std::string Name;
    TStringList& Calls;
    std::optional<bool> Outcome;           // copied into ProcessingSuccessful after the text batch
    std::function<void()> DuringPhoneRun;  // runs inside ProcessPhoneMessages
    bool* Destroyed = nullptr;

    void ProcessPhoneMessages(TDeliveryCycle&) override
    {
        Calls.push_back(Name + ".ProcessPhoneMessages");
        LogEntry(Name + " phone batch");
        if (DuringPhoneRun)
            DuringPhoneRun();
    }
    void ProcessTextMessages(TDeliveryCycle&) override
    {
        Calls.push_back(Name + ".ProcessTextMessages");
        if (Outcome)
            ProcessingSuccessful = *Outcome;
    }
};
