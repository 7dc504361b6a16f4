#pragma once
// The scanner lists as the windows meet them. SANE's device snapshot, under the TWAIN
// sources and WIA devices, is read on a thread of its own from the program's start, so the
// main window shows at once; whatever needs the lists waits for them when it needs them,
// with the wait window shown when that takes more than a glance. GUI thread only.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QTimer;

// Starts the discovery (once per process; a no-op afterwards).
void StartScannerDiscovery();
// Waits for a listing still running and lets SANE go; the program's end.
void EndScannerDiscovery();
bool ScannerListsReady();
// Runs fn on the GUI thread once the lists are ready: at once when they are, otherwise from
// the event loop; not at all when receiver is gone by then.
void WhenScannerListsReady(QObject* receiver, std::function<void()> fn);
// For a step that cannot go on without the lists: handles events (user input held back)
// until they are ready, with the wait window showing waitText after a glance.
void WaitForScannerLists(const QString& waitText);

// While it lives and the lists are not ready, the wait window shows waitText from a glance
// on; it closes the window it showed when it goes.
class TScannerListsWait : public QObject {
  Q_OBJECT
public:
  explicit TScannerListsWait(const QString& waitText);
  ~TScannerListsWait() override;
  // How long a wait goes unshown, in milliseconds.
  static constexpr int kGlanceMs = 300;

private:
  QString text_;
  QTimer* glance_ = nullptr;
  bool shown_ = false;
};
