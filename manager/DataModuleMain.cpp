/*
 * Answers each call without a database: connecting reports failure, loading hands back default or
 * empty values, and saving and deleting change nothing.
 */
#include "DataModuleMain.h"

// Placeholder bodies until the database layer is in place.
class TDatabaseSession {};

TdmMain::TdmMain() = default;
// Defined below TDatabaseSession, so the type is complete where FSession is destroyed.
TdmMain::~TdmMain() = default;

bool TdmMain::ConnectToDatabase(const QString&, const QString&) { return false; }
void TdmMain::DisconnectFromDatabase() { FSession.reset(); }
bool TdmMain::Connected() const { return FSession != nullptr; }
void TdmMain::ShowCommunicationSettings(TCommunicationSettings& ACommunicationSettings)
{
    ACommunicationSettings = TCommunicationSettings{};
}
// Overwrites whatever the caller passed in; DefaultSettings tells it that these are defaults, not
// stored values.
void TdmMain::LoadOrvaletSettings(TOrvaletSettings& ASettings, bool& DefaultSettings)
{
    ASettings = TOrvaletSettings{};
    DefaultSettings = true;
}
void TdmMain::SaveOrvaletSettings(const TOrvaletSettings&) {}
void TdmMain::LoadMessageQueue(TMessageQueueList& MessageList) { MessageList.clear(); }
int TdmMain::GetQueueCount() { return 0; }
void TdmMain::ClearMessageQueue() {}
void TdmMain::DeleteQueuedMessagesByMessageType(int) {}
void TdmMain::DeleteSelectedQueueMessages(const QStringList&) {}
QString TdmMain::JoinMessageList(const QStringList& AMessageList) { return AMessageList.join(','); }
// Dereferences FSession, so it may be called only while Connected() is true.
TDatabaseSession& TdmMain::Session() { return *FSession; }
