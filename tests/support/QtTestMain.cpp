// Entry point of the Manager's test programs: one application object on the
// offscreen platform; every message box and file dialog is answered through
// TMessageDialogs.
#include <gtest/gtest.h>

#include <QByteArray>

#include "manager/ManagerApplication.h"
#include "manager/MessageDialogs.h"

using namespace manager;

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TManagerApplication app(argc, argv);
    TMessageDialogs::SetTestMode(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
