/*
 * Replaces the database and the delivery channels with objects that do no real work and add a line
 * to a caller's list for each operation. Tests set public fields beforehand to choose what is
 * loaded, whether connecting or locking succeeds, which operation throws and what a channel
 * reports. Both classes hold the list by reference, so it must outlive them, and giving both the
 * same list shows how database and channel calls interleave.
 */
#pragma once
// In-memory stand-ins for the data module and the channel modules. Every call
// is recorded, in order, in one shared list.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/ChannelModule.h"
#include "service/DataModuleMain.h"
#include "service/ServiceLog.h"


class TFakeDataModule : public TdmMain {
public:
    explicit TFakeDataModule(TStringList& calls) : Calls(calls) {}

    TStringList& Calls;
    bool ConnectSucceeds = true;
    bool LockSucceeds = true;  // false: another service holds the message queue
    TOrvaletSettings Settings;
    TEmailSettings Email;
    TSMSSettings SMS;
    TPushoverSettings Pushover;
    TLabelList Labels;
    // Compared with the recorded text, not the method name: marking emails is "MarkEmail", and
    // opening a queue is "OpenQueue " followed by the queue's name.
    std::string ThrowFrom;  // the operation that throws std::runtime_error("boom")

    bool ConnectToDatabase() override
    {
        Call("ConnectToDatabase");
        // A refused connection is both logged and returned as false, whereas a refused lock below
        // only returns false.
        if (!ConnectSucceeds)
            LogError("ERROR (E202): A connection could not be established with the Quorvel 5 Server at "
                     "127.0.0.1: refused");
        return ConnectSucceeds;
    }
    void DisconnectFromDatabase() override { Call("DisconnectFromDatabase"); }
    bool LockMessageQueue() override
    {
        Call("LockMessageQueue");
        return LockSucceeds;
    }
    void LoadOrvaletSettings(TOrvaletSettings& s, bool& defaults) override
    {
        Call("LoadOrvaletSettings");
        // The whole struct is copied out, so later changes to Settings are seen only at the next
        // load. If ThrowFrom names this operation, the throw comes first and s keeps its old
        // contents.
        s = Settings;
        defaults = false;
    }
    void LoadSystemEmailSettings(TEmailSettings& s) override
    {
        Call("LoadSystemEmailSettings");
        s = Email;
    }
    void GetSystemSMSSettings(TSMSSettings& s) override
    {
        Call("GetSystemSMSSettings");
        s = SMS;
    }
    void LoadSystemPushoverSettings(TPushoverSettings& s) override
    {
        Call("LoadSystemPushoverSettings");
        s = Pushover;
    }
    void LoadLabels(TLabelList& l) override
    {
        Call("LoadLabels");
        l = Labels;
    }
    TDataSet OpenQueue(const std::string& name) override
    {
        Call("OpenQueue " + name);
        return {};
    }
    void ClearMessageQueue() override { Call("ClearMessageQueue"); }
    // The three marking operations accept any list and do not record its IDs, so a test can check
    // that marking happened and when, but not which entries were marked.
    bool MarkEmailMessagesForDeletion(const TMessageList&) override
    {
        Call("MarkEmail");
        return true;
    }
    bool MarkSMSMessagesForDeletion(const TMessageList&) override
    {
        Call("MarkSMS");
        return true;
    }
    bool MarkPushoverMessagesForDeletion(const TMessageList&) override
    {
        Call("MarkPushover");
        return true;
    }

private:
    void Call(const std::string& name)
    {
        // Recorded before the throw, so the failing operation is still the last one in the list.
        Calls.push_back(name);
        if (name == ThrowFrom)
            throw std::runtime_error("boom");
    }
};

class TFakeModule : public TChannelModule {
public:
    TFakeModule(std::string name, TStringList& calls) : Name(std::move(name)), Calls(calls) {}
    ~TFakeModule() override
    {
        // Lets a test learn that the module is gone without touching it; the flag pointed to must
        // outlive the module.
        if (Destroyed)
            *Destroyed = true;
    }

    std::string Name;
    TStringList& Calls;
    // Left empty, ProcessingSuccessful keeps whatever value it had.
    std::optional<bool> Outcome;           // copied into ProcessingSuccessful after the text batch
    std::function<void()> DuringPhoneRun;  // runs inside ProcessPhoneMessages
    bool* Destroyed = nullptr;

    void ProcessPhoneMessages(TDeliveryCycle&) override
    {
        Calls.push_back(Name + ".ProcessPhoneMessages");
        LogEntry(Name + " phone batch");
        // Runs after the call is recorded and logged, so whatever the hook adds to the list comes
        // after this batch's own line.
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
