// The service host in this process: a real command-channel socket delivering
// to a TfrmMain over in-memory stand-ins.
#include <gmock/gmock.h>

#include "CommandChannel.h"
#include "CycleFixture.h"
#include "ServiceHost.h"

using ::testing::Contains;
using ::testing::ElementsAre;

class ServiceHostTest : public CycleTest {};

TEST_F(ServiceHostTest, SendNowReturnsAfterTheCycleAndStopEndsEverything)
{
    const std::string runtime = dir / "run";
    dm.Settings.Active = false;
    {
        TServiceHost host(*frm, runtime);
        host.Start();
        calls.clear();
        TSendResult result = SendCommand(runtime, kServiceCommandPort, 0, "SEND_NOW");
        EXPECT_EQ(result.Delivered, 1);
        EXPECT_TRUE(result.Problems.empty());
        // The handler and its cycle had ended before the send returned.
        EXPECT_EQ(calls.back(), "DisconnectFromDatabase");
        EXPECT_THAT(CycleEntries(), ElementsAre("Manually sending messages!", "Connected to Quorvel 5 Server.",
                                                "Checking for messages to process every 5 minutes",
                                                "The Orvalet service is not active."));
        host.Stop();
        EXPECT_EQ(CycleEntries().back(), "Orvalet Service Stopped");
        EXPECT_EQ(SendCommand(runtime, kServiceCommandPort, 0, "SEND_NOW").Delivered, 0) << "socket removed";
    }
}

TEST_F(ServiceHostTest, StartFailsCleanlyWhenTheChannelCannotListen)
{
    testsupport::WriteFile(dir / "file", "x");
    TServiceHost host(*frm, dir / "file");
    EXPECT_THROW(host.Start(), ECommandChannelError);
    EXPECT_EQ(testsupport::ActivityEntries(Global.ActivityLogFilename).back(), "Orvalet Service Stopped");
    EXPECT_FALSE(frm->ActivityTimer.Enabled());
}
