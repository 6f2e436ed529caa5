// Placeholder until the database layer lands: every connect fails with E204.
#include "DataModuleMain.h"
#include "Globals.h"
#include "ServiceLog.h"

namespace {
class TdmMainDatabase : public TdmMain {
public:
    bool ConnectToDatabase() override
    {
        LogError("ERROR (E204): A connection could not be established with the Quorvel 5 Server at " +
                 Global.ServerInfo.ServerIP + ": database support is not built yet");
        return false;
    }
    void DisconnectFromDatabase() override {}
    void LoadOrvaletSettings(TOrvaletSettings&, bool&) override {}
    void LoadSystemEmailSettings(TEmailSettings&) override {}
    void GetSystemSMSSettings(TSMSSettings&) override {}
    void LoadSystemPushoverSettings(TPushoverSettings&) override {}
    void LoadLabels(TLabelList&) override {}
    TDataSet OpenQueue(const std::string&) override { return {}; }
    void ClearMessageQueue() override {}
    void MarkEmailMessagesForDeletion(const TMessageList&) override {}
    void MarkSMSMessagesForDeletion(const TMessageList&) override {}
    void MarkPushoverMessagesForDeletion(const TMessageList&) override {}
};
}  // namespace

std::unique_ptr<TdmMain> CreateDataModule() { return std::make_unique<TdmMainDatabase>(); }
