#pragma once
// Shared pieces of the page tests: a fresh environment per test (data folder
// in a temporary folder, boxes answered in advance), the throwaway Quorvel 5
// Server with a connected data module, and small file helpers.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <ostream>
#include <string>

#include "manager/ManagerDataModule.h"
#include "manager/MessageDialogs.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace manager {

class TPagesEnvironment {
public:
    TPagesEnvironment();
    ~TPagesEnvironment();
    QString Path() const { return FDir.path(); }
    QString DataFolder() const;  // data_root + "/Brellwick Software/Orvalet6", created

private:
    QTemporaryDir FDir;
};

// The stand-in server emptied, the local settings pointing at it, and
// Global.ServerInfo set (call after TPagesEnvironment is made).
void UseEmptyServer();
// Connects a data module to the stand-in server with the built-in login.
void ConnectToServer(TdmMain& dm);
// A data module (of the given class) connected to the stand-in server.
template <class T = TdmMain>
std::unique_ptr<T> ConnectedDataModule()
{
    auto dm = std::make_unique<T>();
    ConnectToServer(*dm);
    return dm;
}

// Queues a phone message for one channel (0 email, 1 SMS, 4 Pushover);
// returns the AutoForwardID.
int QueuePhoneMessage(int method, const std::string& subject, const std::string& addresses);
int QueueCount();

// The texts of the boxes shown since the last call, cleared.
QStringList TakeShownTexts();
void Answer(TMessageDialogs::TAnswer answer);

void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);
void ProcessEvents();

}  // namespace manager
