#pragma once
// What the windows share: the global services object TTCLMemory (current language,
// language table, skin) with its start and end routines, the probe for a running basket
// application, and the program's global objects (scan engine, page strip, server clients,
// local configuration, the wait form and the notification pop-up), created by
// InitializeObjects and freed by FreeObjects.
//
// The global objects live in one TGlobalObjects: the program block makes one for the run,
// each test its own, so no test inherits another's objects. Plain values (StartMode,
// ExeFolder, DataFolder, BasketVariables ...) stay in foundation/Headers.h. GUI thread only.
#include "foundation/HVKNls.h"
#include "foundation/ModuleSkin.h"

#include <QString>
#include <atomic>
#include <memory>

class TBasketConfigCommunication;
class TBasketGEDCommunication;
class TBasketLocalConfig;
class TCustomEditorList;
class TGroupVariableList;
class TXMLConfig;
class TBasketWFCommunication;
class TScanEngineV5;
class TThumbsViewer;
class TXMLProfilNum;
class TZdocSenderControl;
class TfrmNotifyPopup;
class TwaitForm;

// The global services object.
class TTCLMemory {
public:
  TTCLMemory();   // Create: language "EN", an empty table, the built-in skin
  ~TTCLMemory();  // Destroy

  QString Language = QStringLiteral("EN");
  std::unique_ptr<THVKNls> Nls;
  std::unique_ptr<TModuleSkin> Skin;
  // Documents being produced (the generator's end report lowers it from its notification).
  std::atomic<qint32> DocumentsInProgress{0};

  // Loads the language file of Language (section "NLS"), then the default skin file when
  // it exists. Raises "TTCLMemory.Initialize : <failure>".
  void Initialize();
  // Sets Language and loads that language's file into Nls.
  void SetLanguage(const QString& code);
  // SetLanguage when the language's file exists; otherwise the current language stays (a
  // table without its file would show text numbers everywhere). False when it stayed.
  bool SetLanguageIfPresent(const QString& code);
};

// The error line for a language whose file is missing; kept is the language still in use.
QString MissingLanguageText(const QString& code, const QString& kept);

class TGlobalObjects {
public:
  // Becomes the current one (there is at most one at a time).
  TGlobalObjects();
  // Frees what is left: FreeObjects' objects, the pop-up and wait form, CLMemory.
  ~TGlobalObjects();
  TGlobalObjects(const TGlobalObjects&) = delete;
  TGlobalObjects& operator=(const TGlobalObjects&) = delete;

  std::unique_ptr<TTCLMemory> CLMemory;
  std::unique_ptr<TScanEngineV5> ScanEngine;
  std::unique_ptr<TThumbsViewer> MainThumbsViewer;
  // Basket mode only.
  std::unique_ptr<TBasketConfigCommunication> BasketConfigComm;
  std::unique_ptr<TBasketGEDCommunication> BasketGEDComm;
  std::unique_ptr<TBasketWFCommunication> BasketWFComm;
  std::unique_ptr<TBasketLocalConfig> BasketLocalCfg;  // ExeFolder + "LocalConfig"
  // Filled by the basket start-up.
  std::unique_ptr<TGroupVariableList> GroupVariables;
  std::unique_ptr<TXMLConfig> BasketConfig;
  std::unique_ptr<TCustomEditorList> CustomEditors;
  std::unique_ptr<TXMLProfilNum> ProfilNum;
  // The ZDoc sender thread (basket mode, started by the main window), reached through the
  // control it shares with its starter: the thread frees itself when it ends, so nothing
  // here owns or deletes it, and the reference never dangles.
  std::shared_ptr<TZdocSenderControl> ZdocSender;
  std::unique_ptr<TwaitForm> WaitForm;
  std::unique_ptr<TfrmNotifyPopup> NotifyPopup;
};

// The current global objects, or nullptr.
TGlobalObjects* GlobalObjects();
// CLMemory's table and skin, or nullptr when there is none (WriteLanguage then gives its
// "nil" markers and windows keep their built-in look).
const THVKNls* AppNls();
const TModuleSkin* AppSkin();

// Log folder (InitializeLogs on Paths::LogFolder()), then CLMemory, then its Initialize.
// CLMemory exists afterwards whatever failed; failures are logged when the log works.
void InitializeCLMemory();
// Frees CLMemory.
void FinalizeCLMemory();

// Whether a basket application runs: the first of the blocks
// "ferrovanehopperlinesharedmemory_0" to "_10" that exists sets BasketMemoryName. Only
// attaches; never creates a block. Failures are logged and give False.
bool IsFerrovaneClient();

// Creates the global objects (the server clients and the local configuration only in
// basket mode); sets ExeFolder and DataFolder first. A failure is logged as
// "[InitializeObjects]:<failure>"; what was made stays.
void InitializeObjects(bool basket);
// Frees them (the strip after it is detached from the engine); failures are swallowed.
void FreeObjects(bool basket);
