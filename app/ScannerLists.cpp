/*
 * Lets windows wait for the scanner lists without blocking the program. A callback is either run
 * at once or posted to the application's event loop, where its receiver is checked before it runs.
 * The blocking wait builds on that callback and a local event loop, while a timer object decides
 * whether the wait window appears at all.
 */
#include "app/ScannerLists.h"

#include "acquisition/ScanEngineV5.h"
#include "app/AppHeaders.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

void StartScannerDiscovery() { StartDeviceDiscovery(); }

void EndScannerDiscovery() { EndDeviceDiscovery(); }

bool ScannerListsReady() { return DeviceListsReady(); }

namespace {
// Made and looked at on the GUI thread only; the discovery thread only holds it.
struct PendingCall {
  QPointer<QObject> Receiver;
  std::function<void()> Fn;
};
}  // namespace

void WhenScannerListsReady(QObject* receiver, std::function<void()> fn) {
  if (ScannerListsReady()) {
    fn();
    return;
  }
  auto pending = std::make_shared<PendingCall>(PendingCall{receiver, std::move(fn)});
  WhenDeviceListsReady([pending] {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(
        application,
        [pending] {
          if (pending->Receiver) pending->Fn();
        },
        Qt::QueuedConnection);
  });
}

void WaitForScannerLists(const QString& waitText) {
  if (ScannerListsReady()) return;
  QEventLoop loop;
  bool ready = false;
  TScannerListsWait wait(waitText);
  // The loop is the receiver, so a late callback cannot touch these locals once the function has
  // returned.
  WhenScannerListsReady(&loop, [&] {
    ready = true;
    loop.quit();
  });
  // The callback may already have run inside the call above. A quit before exec has no effect, so
  // entering the loop then would never end.
  if (!ready) loop.exec(QEventLoop::ExcludeUserInputEvents);
}

TScannerListsWait::TScannerListsWait(const QString& waitText) : text_(waitText) {
  if (ScannerListsReady()) return;
  glance_ = new QTimer(this);
  glance_->setSingleShot(true);
  connect(glance_, &QTimer::timeout, this, [this] {
    if (ScannerListsReady()) return;
    try {
      ShowWaitForm(text_);
      shown_ = true;
    } catch (...) {
      WriteError(QStringLiteral("[TScannerListsWait] : ") + CurrentExceptionMessage());
    }
  });
  glance_->start(kGlanceMs);
}

TScannerListsWait::~TScannerListsWait() {
  if (!shown_) return;
  // An exception leaving a destructor would end the program, so a failed close is dropped.
  try {
    CloseWaitForm();
  } catch (...) {
  }
}
