#pragma once
// The background thread of basket mode that sends the queued packages: every 2 seconds it
// takes the queue files of the document server and of the collect server, sends each one
// through its own clients, deletes what was sent and moves what failed four times into the
// error folder. One "_Send" trace line per package handled.
//
// A package is always somewhere safe: queued (".zdoctosend"), being sent (".zdoc", queued
// again at the next start), in an error folder, or named in the error log where it lies.
// Delivery is at least once: a crash between the server's answer and the deletion of the
// ".zdoc" sends the package again after the next start.
//
// Lifecycle: create, fill the fields, Start (the thread then owns the object and frees it
// when Execute returns). The creator keeps the shared control: busy flag, stop request,
// idle event, callbacks, Terminate and the wait for the end.
#include "messaging/BaseThread.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TBasketGEDCommunication;
class TBasketWFCommunication;

// What the creator and the thread share; it outlives both.
class TZdocSenderControl {
public:
  // The current cycle found packages to send.
  std::atomic<bool> Busy{false};
  // Ends a cycle after the package in hand.
  std::atomic<bool> StopRequested{false};
  // Reset while a cycle runs, set between cycles (manual reset).
  TEvent IdleEvent{true, false};

  // Callbacks, called on the sender thread without any lock held; may be set at any time.
  void SetOnSendCycleDone(std::function<void()> callback);
  void SetOnSendError(std::function<void()> callback);
  std::function<void()> OnSendCycleDone() const;
  std::function<void()> OnSendError() const;

  // Asks the thread to end and wakes every wait; the package in hand stays queued.
  void Terminate();
  bool Terminated() const;
  // Waits up to ms (< 0: without limit) for the thread to have ended and freed itself.
  bool WaitForEnd(int ms) const;
  bool Ended() const;

  // The sender's pauses: true when the full pause passed, false when Terminate woke it (or
  // had come before). Its length goes through the transfer time hook, so tests see it.
  bool Pause(int ms);

private:
  friend class TZdocSenderThread;
  void markEnded();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool terminated_ = false;
  bool ended_ = false;
  std::function<void()> onSendCycleDone_;
  std::function<void()> onSendError_;
};

class TZdocSenderThread {
public:
  // Makes and owns its two clients (the middleware library must be loaded).
  TZdocSenderThread();
  // Uses clients from outside (SkipCommInit): neither initialised here nor last owned.
  TZdocSenderThread(std::shared_ptr<TBasketGEDCommunication> ged,
                    std::shared_ptr<TBasketWFCommunication> collect);
  ~TZdocSenderThread();
  TZdocSenderThread(const TZdocSenderThread&) = delete;
  TZdocSenderThread& operator=(const TZdocSenderThread&) = delete;

  // Dotted IPv4 addresses and ports of the two servers, as in the queue names.
  QString GedHost;
  qint32 GedPort = 0;
  QString CollectHost;
  qint32 CollectPort = 0;
  // Queue folders (ending with "/") and error folders (without).
  QString GedFolder;
  QString CollectFolder;
  QString LogFileName, ErrFileName;  // kept for the main window, not used here
  QString CollectErrorFolder;
  QString GedErrorFolder;
  bool SkipCommInit = false;
  QString TempFolder;

  // Stores the folder and makes it the transfer folder of both clients.
  void SetTempFolder(const QString& folder);
  std::shared_ptr<TZdocSenderControl> Control() const { return control_; }

  // Starts the thread, which runs Execute once and then frees the sender.
  static std::shared_ptr<TZdocSenderControl> Start(std::unique_ptr<TZdocSenderThread> sender);

  // The thread's body and its steps (public for the tests that drive one cycle).
  void Execute();
  void initilizeComm();
  void DoSendCycle();
  void SendAvaillaibleZdocsToGed();
  void SendAvaillaibleZdocsToWF();
  static QString GetDocIdFromFileName(const QString& fileName);

private:
  struct Variant;
  void sendQueue(const Variant& variant);
  bool initializeClient(bool ged, bool withRetries);

  std::shared_ptr<TBasketGEDCommunication> ged_;
  std::shared_ptr<TBasketWFCommunication> collect_;
  std::shared_ptr<TZdocSenderControl> control_;
};
