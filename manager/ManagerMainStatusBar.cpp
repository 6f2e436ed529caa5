// The main window's status bar: the hint pane, the panes shown while Send Now
// or a call to the server is under way, the clock, and the service-state pane
// with the check behind it (asked beside the window, see ServiceControl.h).
#include "manager/ManagerMain.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include <memory>

#include "manager/BackgroundCall.h"
#include "manager/Glyphs.h"
#include "manager/ManagerApplication.h"
#include "manager/MessageDialogs.h"
#include "manager/ServiceControl.h"

namespace manager {

namespace {

const int kStatusBarHeight = 23;
// A busy indicator for calls that take longer than this only.
const int kBusyIndicatorDelayMs = 300;

}  // namespace

// Panes added with addWidget line up from the left and those added with addPermanentWidget sit at
// the right. The two busy panes start hidden and take up room only while shown.
void TfrmMain::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setFixedHeight(kStatusBarHeight);
    bar->setSizeGripEnabled(true);

    FHintPane = new QLabel(bar);
    FHintPane->setObjectName("HintPane");
    // The stretch of 1 gives the hint pane the spare width, so it shrinks when a busy pane
    // appears.
    bar->addWidget(FHintPane, 1);

    // Shown while Send Now waits for the service.
    FSendNowPane = new QWidget(bar);
    FSendNowPane->setObjectName("SendNowPane");
    auto* sending = new QHBoxLayout(FSendNowPane);
    sending->setContentsMargins(4, 0, 8, 0);
    sending->setSpacing(6);
    FSendNowCaption = new QLabel(QString::fromUtf8("Sending messages\u2026"), FSendNowPane);
    auto* busy = new QProgressBar(FSendNowPane);
    busy->setRange(0, 0);  // no known end: the moving busy indicator
    busy->setTextVisible(false);
    busy->setFixedSize(100, 12);
    sending->addWidget(FSendNowCaption);
    sending->addWidget(busy);
    bar->addWidget(FSendNowPane);
    // Hidden explicitly, since a child that was not hidden would appear together with the window.
    FSendNowPane->hide();

    // Shown while a call to the server takes its time.
    FBusyPane = new QWidget(bar);
    FBusyPane->setObjectName("BusyPane");
    auto* waiting = new QHBoxLayout(FBusyPane);
    waiting->setContentsMargins(4, 0, 8, 0);
    waiting->setSpacing(6);
    FBusyCaption = new QLabel(QString::fromUtf8("Waiting for the Quorvel 5 Server\u2026"), FBusyPane);
    auto* waitBar = new QProgressBar(FBusyPane);
    waitBar->setRange(0, 0);
    waitBar->setTextVisible(false);
    waitBar->setFixedSize(100, 12);
    waiting->addWidget(FBusyCaption);
    waiting->addWidget(waitBar);
    bar->addWidget(FBusyPane);
    FBusyPane->hide();
    FBusyDelay = new QTimer(this);
    FBusyDelay->setSingleShot(true);
    FBusyDelay->setInterval(kBusyIndicatorDelayMs);
    connect(FBusyDelay, &QTimer::timeout, this, [this] {
        // Asks for the count again when the delay has run out, so the pane does not appear if the
        // last call has ended in the meantime.
        if (TBesideCalls::Instance().Running() > 0)
            FBusyPane->show();
    });
    // The signal carries the number of calls under way, which ShowBusy uses to start or end the
    // indicator.
    connect(&TBesideCalls::Instance(), &TBesideCalls::RunningChanged, this, &TfrmMain::ShowBusy);

    FClockPane = new QLabel(bar);
    FClockPane->setObjectName("ClockPane");
    FClockPane->setFixedWidth(171);
    FClockPane->setAlignment(Qt::AlignCenter);
    bar->addPermanentWidget(FClockPane);

    FServicePane = new QWidget(bar);
    FServicePane->setObjectName("ServicePane");
    // A fixed width keeps the neighbouring panes in place when the caption changes its length.
    FServicePane->setFixedWidth(390);
    auto* layout = new QHBoxLayout(FServicePane);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(6);
    FServiceGlyph = new QLabel(FServicePane);
    FServiceGlyph->setFixedSize(16, 16);
    FServiceCaption = new QLabel(FServicePane);
    layout->addWidget(FServiceGlyph);
    layout->addWidget(FServiceCaption, 1);
    bar->addPermanentWidget(FServicePane);
    // Fills the clock pane at once and not at the first tick; it needs FClockPane, created above.
    UpdateClock();
}

// Follows the number of running calls. Example: a call starts at 0 ms and starts the delay, a
// second one at 200 ms leaves it running, and the pane appears at 300 ms. If the count is back to
// 0 after 120 ms, the delay is stopped and nothing is seen.
void TfrmMain::ShowBusy(int running)
{
    if (running > 0) {
        // A delay already running is not started again; otherwise a series of calls in quick
        // succession could put the pane off again and again.
        if (!FBusyPane->isVisible() && !FBusyDelay->isActive())
            FBusyDelay->start();
        return;
    }
    FBusyDelay->stop();
    FBusyPane->hide();
}

// Qt's isVisible() is also false while the window itself is not shown, and the text is then empty
// as well.
QString TfrmMain::BusyStatusText() const { return FBusyPane->isVisible() ? FBusyCaption->text() : QString(); }

// ---- Clock and service state ------------------------------------------------

void TfrmMain::UpdateClock()
{
    // The clock is read once, so date and time belong to the same moment even around midnight.
    const QDateTime now = Clock();
    FClockPane->setText(QLocale().toString(now.date(), QLocale::ShortFormat) + "  "
                        + now.time().toString("HH:mm:ss"));
}

QString TfrmMain::ClockText() const { return FClockPane->text(); }

// The service is asked beside the window; the pane follows its answer.
void TfrmMain::UpdateServiceStatus(bool Warn)
{
    // One check at a time: a request made during a check is dropped together with its Warn value,
    // and the check under way keeps its own.
    if (FServiceCheck->Running())
        return;
    // Both functions share ownership of the result, so it lives until the later of them is done.
    // The first writes it and the second reads it after the call has finished.
    auto status = std::make_shared<TServiceStatus>();
    // The call works on its own copy and does not reach through FServiceControl from outside the
    // window's code.
    const TServiceControl control = *FServiceControl;
    FServiceCheck->Start(
        this, [control, status] { *status = control.QueryServiceStatus(); },
        [this, status, Warn] { RunGuarded([&] { ShowServiceStatus(*status, Warn); }); });
}

void TfrmMain::ShowServiceStatus(const TServiceStatus& status, bool warn)
{
    FServiceRunning = status.Running();
    FServiceGlyph->setPixmap(GlyphPixmap(FServiceRunning ? TGlyph::ServiceRunning : TGlyph::ServiceStopped, 16));
    FServiceCaption->setText(status.Caption());
    FServicePane->setToolTip(status.Details());
    // The box comes last because it waits for the user: by then the state, glyph, caption and tool
    // tip already show the new answer.
    if (!FServiceRunning && warn)
        TMessageDialogs::Show(this, TMessageDialogs::TIcon::Warning, "Orvalet Manager",
                              "The Orvalet 6 service is not running or has not been installed!\n\n"
                              "Messages will not be forwarded via email and/or SMS until the service "
                              "is running.");
}

bool TfrmMain::ServiceCheckRunning() const { return FServiceCheck->Running(); }
QString TfrmMain::ServiceStatusCaption() const { return FServiceCaption->text(); }
QString TfrmMain::ServiceStatusDetails() const { return FServicePane->toolTip(); }
// The result of the last finished check, not a fresh question to the service.
bool TfrmMain::ServiceStatusRunning() const { return FServiceRunning; }

void TfrmMain::tmrCheckForServiceTimer()
{
    // Stopping the timer makes this a single check, so the warning is not repeated at each
    // interval.
    tmrCheckForService->stop();
    UpdateServiceStatus(true);
}

// The recurring check only updates the pane; with a warning it would open a box each time while
// the service is stopped.
void TfrmMain::tmrServiceStatusTimer() { UpdateServiceStatus(false); }

}  // namespace manager
