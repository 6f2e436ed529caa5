#pragma once
// The service's data module in memory, for every test of the service and its
// channels: the settings and labels it hands out, the queues it returns, the
// marks it took by channel, and the failures a test asks for. Every operation
// is recorded by name, in order, in Calls.
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/DeliveryLedger.h"
#include "service/DataModuleMain.h"
#include "service/ServiceLog.h"

class TMemoryDataModule : public TdmMain {
public:
    TMemoryDataModule() : Calls(FOwnCalls) {}
    // Records its calls in a list the test shares with other stand-ins.
    explicit TMemoryDataModule(TStringList& calls) : Calls(calls) {}
    TMemoryDataModule(const TMemoryDataModule&) = delete;
    TMemoryDataModule& operator=(const TMemoryDataModule&) = delete;

    // What the reads hand out.
    TOrvaletSettings Settings;
    TEmailSettings Email;
    TSMSSettings SMS;
    TPushoverSettings Pushover;
    TLabelList Labels;
    // The queues by procedure name; a queue not given is empty.
    std::map<std::string, TDataSet> Queues;

    // What was asked: every operation ("ConnectToDatabase", "OpenQueue <name>",
    // "MarkEmail", ...), the queues opened, and the marks taken.
    TStringList& Calls;
    std::vector<std::string> Opened;
    std::map<TDeliveryChannel, std::vector<TMessageList>> Marks;
    // A mark sent without waiting whose answer was not collected yet, and
    // the answers collected. Any other operation but SessionAlive and
    // MarkAnswered while a mark is under way throws std::logic_error: the
    // session serves one call at a time.
    bool MarkUnderWay = false;
    int MarksAnswered = 0;
    // Whether the answer to the mark under way is in (MarkAnswered).
    bool AnswerIn = false;

    // Failures.
    bool ConnectSucceeds = true;  // false: logs an E202 line and returns false
    bool LockSucceeds = true;     // false: another service holds the message queue
    bool SessionGone = false;     // the session (and the queue's lock) is lost
    bool RefuseMarks = false;     // the database does not take a mark (it is recorded all the same); a
                                  // mark sent without waiting hears so with its answer
    bool ThrowOnMark = false;     // a mark throws std::runtime_error("marking failed")
    std::string ThrowFrom;        // the operation, by its name in Calls, that throws std::runtime_error("boom")
    // Runs when a queue is opened (after it is listed in Opened); may throw.
    std::function<void(const std::string& procedure)> OnOpen;
    // Runs whenever the session is asked after (as each entry is done with).
    std::function<void()> OnSessionCheck;

    bool ConnectToDatabase() override
    {
        Call("ConnectToDatabase");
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
    bool SessionAlive() override
    {
        if (OnSessionCheck)
            OnSessionCheck();
        return !SessionGone;
    }
    void LoadOrvaletSettings(TOrvaletSettings& s, bool& defaults) override
    {
        HandOut("LoadOrvaletSettings", Settings, s);
        defaults = false;
    }
    void LoadSystemEmailSettings(TEmailSettings& s) override { HandOut("LoadSystemEmailSettings", Email, s); }
    void GetSystemSMSSettings(TSMSSettings& s) override { HandOut("GetSystemSMSSettings", SMS, s); }
    void LoadSystemPushoverSettings(TPushoverSettings& s) override { HandOut("LoadSystemPushoverSettings", Pushover, s); }
    void LoadLabels(TLabelList& l) override { HandOut("LoadLabels", Labels, l); }
    TDataSet OpenQueue(const std::string& procedure) override
    {
        Call("OpenQueue " + procedure);
        Opened.push_back(procedure);
        if (OnOpen)
            OnOpen(procedure);
        auto it = Queues.find(procedure);
        return it == Queues.end() ? TDataSet({"AutoForwardID", "Addresses"}) : it->second;
    }
    void ClearMessageQueue() override { Call("ClearMessageQueue"); }
    bool MarkEmailMessagesForDeletion(const TMessageList& l) override
    {
        return Mark("MarkEmail", TDeliveryChannel::Email, l);
    }
    bool MarkSMSMessagesForDeletion(const TMessageList& l) override { return Mark("MarkSMS", TDeliveryChannel::SMS, l); }
    bool MarkPushoverMessagesForDeletion(const TMessageList& l) override
    {
        return Mark("MarkPushover", TDeliveryChannel::Pushover, l);
    }
    bool BeginMarkForDeletion(TDeliveryChannel channel, const TMessageList& l) override
    {
        const char* name = channel == TDeliveryChannel::Email ? "MarkEmail"
                           : channel == TDeliveryChannel::SMS ? "MarkSMS"
                                                              : "MarkPushover";
        FAnswer = Mark(name, channel, l);
        MarkUnderWay = true;
        return true;
    }
    bool MarkAnswered() override { return !MarkUnderWay || AnswerIn; }
    bool FinishMarkForDeletion() override
    {
        if (!MarkUnderWay)
            throw std::logic_error("an answer was collected for no mark under way");
        MarkUnderWay = false;
        ++MarksAnswered;
        return FAnswer;
    }

private:
    template <class T>
    void HandOut(const std::string& operation, const T& value, T& into)
    {
        Call(operation);
        into = value;
    }
    void Call(const std::string& name)
    {
        if (MarkUnderWay)
            throw std::logic_error(name + " while the answer to a mark was not collected");
        Calls.push_back(name);
        if (name == ThrowFrom)
            throw std::runtime_error("boom");
    }
    bool Mark(const std::string& name, TDeliveryChannel channel, const TMessageList& list)
    {
        Call(name);
        if (ThrowOnMark)
            throw std::runtime_error("marking failed");
        Marks[channel].push_back(list);
        return !RefuseMarks;
    }

    TStringList FOwnCalls;
    bool FAnswer = true;  // to the mark under way
};
