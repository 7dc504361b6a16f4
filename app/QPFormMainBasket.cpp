// The basket start-up of the main window's creation: the basket's identity and shared
// block, the connection to the configuration server (or the fall-back on the local
// configuration folder), the user, the basket configuration with its index variables, the
// document-server and collect-server clients; and the scan profiles of every mode.
#include "app/AppHeaders.h"
#include "app/GlobalServices.h"
#include "app/QPFormMain.h"
#include "foundation/DelphiFormat.h"
#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKNls.h"
#include "foundation/HVKStrings.h"
#include "foundation/Headers.h"
#include "messaging/BaseThread.h"
#include "messaging/BasketCommunication.h"
#include "messaging/BasketLocalConfig.h"
#include "messaging/BasketSharedMemory.h"
#include "messaging/XMLConfig.h"
#include "messaging/XMLConfigNum.h"
#include "messaging/XMLCustomEditor.h"
#include "messaging/XMLGroupVariable.h"
#include "messaging/XMLProfilNum.h"
#include "messaging/XMLUser.h"
#include "platform/paths/Paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <algorithm>
#include <memory>

namespace {

// The middleware connection's own login (the server clients log in with it).
const QString kMiddlewareLogin = QStringLiteral("quay");
// The pause comes before the elapsed time is tested, so it also sets how often the server is
// tried. If each probe fails at once, attempts run at about 0, 5 and 10 seconds, and the loop ends
// after the third pause.
constexpr int kRetryPauseMs = 5000;
// Compared with whole elapsed seconds and exceeded strictly: 10.4 seconds counts as 10 and still
// allows another attempt, while 11 ends the loop. It does not cut short an attempt under way.
constexpr int kConnectSeconds = 10;

// The value of the first argument "name=value" with that name (any case).
QString ArgumentValue(const QString& name) {
  // The name is passed with its dash, as in "-basket". The first match wins, and an absent
  // argument gives an empty string just as "-basket=" does, so callers test for emptiness and not
  // for presence.
  for (const QString& argument : ProgramArguments()) {
    const int at = argument.indexOf(QLatin1Char('='));
    // The cut is at the first equals sign, so a value may hold further ones: "-mem=a=b" gives
    // "a=b". An argument without an equals sign is skipped.
    if (at >= 0 && SameText(argument.left(at), name)) return argument.mid(at + 1);
  }
  return QString();
}

// The position in the list is the basket type number that GetBasketParams switches on, so the two
// orders must stay the same: "collect" gives 1, "System" gives 4. Unknown or empty text gives -1,
// which makes GetBasketParams work the type out from the configuration.
int BasketTypeOfArgument(const QString& text) {
  const QString upper = text.toUpper();
  const char* const names[] = {"MAIL", "COLLECT", "PUBLISH", "INPUT", "SYSTEM"};
  for (int i = 0; i < 5; ++i)
    if (upper == QLatin1String(names[i])) return i;
  return -1;
}

// A pause of the retry loop on the transfer's time hook; the GUI keeps running meanwhile
// (the wait form is up), but nothing the operator types reaches the windows.
void RetryPause(int ms) {
  // The wait is cut into slices of at most 50 ms with the event loop served between them, so
  // painting and timers go on. Handlers can therefore run in the middle of InitializeCommSockets.
  TTransferTime& time = TransferTime();
  const uint32_t start = time.Ticks();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const uint32_t done = GetTickDiff(start, time.Ticks());
    // This test must come before the subtraction below, which is unsigned and would wrap to a huge
    // value once the time is exceeded. With 4980 of 5000 ms done, the last sleep is 20 ms.
    if (done >= uint32_t(ms)) return;
    time.Sleep(int(std::min<uint32_t>(50, uint32_t(ms) - done)));
  }
}

// One index variable of a declaration, as the basket's variables keep it.
Headers::TDocVariable VariableRecord(TXMLVariable& variable) {
  // The current value starts out as the default value. A variable counts as a system one either by
  // its own flag or by a name starting with "sys_" in any case, so "SYS_Date" is one even when its
  // flag is off.
  Headers::TDocVariable record;
  record.Name = variable.GetName();
  record.Label = variable.GetLabel_();
  record.Value = variable.GetDefaultValue();
  record.Type = variable.GetType_();
  record.DefaultValue = variable.GetDefaultValue();
  record.Need = variable.GetRequired();
  record.IsSystem = variable.GetSystem() || record.Name.startsWith(QLatin1String("sys_"), Qt::CaseInsensitive);
  return record;
}

// The publish scenario's counterpart of VariableRecord. The editor name takes the place of the
// type, the value is the parameter's own, and the label and default value are left as a new record
// has them.
Headers::TDocVariable ParameterRecord(TXMLParameter& parameter) {
  Headers::TDocVariable record;
  record.Name = parameter.GetName();
  record.Value = parameter.GetValue();
  record.Type = parameter.GetEditor();
  record.Need = parameter.GetRequired();
  record.IsSystem = parameter.GetSystem() || record.Name.startsWith(QLatin1String("sys_"), Qt::CaseInsensitive);
  return record;
}

// Default profile n (1 to 5). Profile n names scanner row n, so that outside basket mode
// row n's crop and high-volume switches apply to it, as its device and paper do.
std::unique_ptr<TXMLConfigNum> DefaultProfile(int n, const QStringList& arguments) {
  // The general defaults are set first and the particular settings after them, so that the values
  // chosen here are the ones that stand. The caller becomes the owner of the profile.
  auto profile = std::make_unique<TXMLConfigNum>();
  TXMLConfigNumInformation& info = profile->Information;
  info.SetDefaultValue();
  info.SetScanner(QStringLiteral("Scanner%1").arg(n));
  info.SetName(QStringLiteral("@@InternalDefault@@"));
  info.SetLabel_(QStringLiteral("Scanner %1").arg(n));
  info.SetAutoGenerateCopyPdf(false);
  info.SetAutoGenerateThumbnails(false);
  info.SetUserNamming(false);
  info.SetUserNammingMask(QStringLiteral("Document_<<bsk:datetime(YYYYMMDD-HHNNSS)>>"));
  profile->Color.SetDefaultValue_(QStringLiteral("Gray"));
  profile->Resolution.SetDefaultValue_(QStringLiteral("Document"));
  profile->Cleanning.SetDefaultValue_(QStringLiteral("None"));
  profile->Cleanning.SetLight(5);
  profile->Cleanning.SetAdvanced(10);
  profile->Cleanning.SetRapid(15);
  profile->Deleting.SetDefaultValue_(QStringLiteral("Auto"));
  profile->Deleting.SetBrightness(90);
  profile->Deleting.SetPixel(2);
  profile->RectoVerso.SetDefaultValue_(QStringLiteral("RectoVerso"));
  profile->Source.SetDefaultValue_(QStringLiteral("Feeder"));
  profile->Ultrason.SetDefaultValue_(QStringLiteral("None"));
  profile->Pages.SetDefaultValue_(QStringLiteral("MultiPage"));
  // With exactly two entries in the argument list, the second one is taken as the output format.
  // It is added to the permitted values before it becomes the default, so that the default is one
  // of the listed values. With any other number of entries the format is pdf.
  if (arguments.size() == 2) {
    QStringList values = profile->Format.GetValueList();
    values << arguments[1];
    profile->Format.SetValueList(values);
    profile->Format.SetDefaultValue_(arguments[1]);
  } else {
    profile->Format.SetDefaultValue_(QStringLiteral("pdf"));
  }
  profile->Format.SetJpegCompression(100);
  return profile;
}

// GetProfileNum fills a set up to this number, and DefaultProfile numbers its scanner names from 1
// to it.
constexpr int kDefaultProfiles = 5;

}  // namespace

// Both roads, a local configuration folder and program arguments, end in the same shared block,
// and everything after step 2 reads its settings from there. Failures are logged and, where no
// configuration can be had, shown to the operator; they are not thrown to the caller. Each step of
// a connection has its own catch, so that one failing server or document does not stop the others.
void TQPFormMain::InitializeCommSockets() {
  const QString prefix = QStringLiteral("[TQPFormMain.InitializeCommSockets] : ");
  std::unique_ptr<TBasketSharedMemory> block;
  bool waitShown = false;
  ConnectionAttempts = 0;
  try {
    // The three clients are used without further tests below, so a missing one has to end the
    // start-up here, through the outer catch.
    TGlobalObjects* globals = GlobalObjects();
    if (!globals || !globals->BasketConfigComm || !globals->BasketGEDComm || !globals->BasketWFComm)
      throw Exception(QStringLiteral("The basket clients are not created"));
    // A non-null pointer means that the local configuration exists. It then supplies the identity
    // and the addresses, and it also decides how a failed connection ends: no retry, but a second
    // load from the folder.
    TBasketLocalConfig* local =
        globals->BasketLocalCfg && globals->BasketLocalCfg->Exists ? globals->BasketLocalCfg.get() : nullptr;
    const QString sharedmem = QStringLiteral("sharedmem");
    const QString servers = QStringLiteral("Servers");

    // 1. Who we serve.
    if (local) {
      BasketData.BasketName = local->GetConfigValue(sharedmem, QStringLiteral("basketname"), 0).toString();
      BasketData.BasketLabel = local->GetConfigValue(sharedmem, QStringLiteral("basketLabel"), 0).toString();
      BasketData.BasketType = local->GetConfigValue(sharedmem, QStringLiteral("basketType"), 1).toInt();
    } else {
      BasketData.BasketName = ArgumentValue(QStringLiteral("-basket"));
      BasketData.BasketLabel = ArgumentValue(QStringLiteral("-basketlabel"));
      BasketData.BasketType = BasketTypeOfArgument(ArgumentValue(QStringLiteral("-baskettype")));
      WriteLog(Format(QStringLiteral("Getting Parameters from Basket : Basketname = %s, BasketType = %d"),
                      {BasketData.BasketName, BasketData.BasketType}));
      // Only a start from arguments names its block; the local folder makes its own.
      if (ArgumentValue(QStringLiteral("-mem")).trimmed().isEmpty()) {
        // Leaving here happens before the wait form is shown and before the block is made, so
        // there is nothing to undo. No server is tried and the caption is not given the basket
        // name.
        WriteError(QStringLiteral("Shared Memory value is empty"));
        return;
      }
    }

    // 2. The shared block.
    if (local) {
      // This block is filled here from the local configuration, whereas the one in the other
      // branch is opened under the name given by "-mem" and read as it is.
      block = std::make_unique<TBasketSharedMemory>();
      block->SetSkinFile(local->GetConfigValue(sharedmem, QStringLiteral("Skin"), 0).toString());
      block->SetLanguage(local->GetConfigValue(sharedmem, QStringLiteral("Lang"), 0).toString());
      block->SetUser(local->GetConfigValue(sharedmem, QStringLiteral("User"), 0).toString());
      block->SetIPConfig(local->GetConfigValue(servers, QStringLiteral("ConfigIP"), 0).toString());
      block->SetPortConfig(local->GetConfigValue(servers, QStringLiteral("ConfigPort"), 1).toInt());
      block->SetIPGed(local->GetConfigValue(servers, QStringLiteral("GedIP"), 0).toString());
      block->SetPortGed(local->GetConfigValue(servers, QStringLiteral("GedPort"), 1).toInt());
      block->SetIPWF(local->GetConfigValue(servers, QStringLiteral("CollectIP"), 0).toString());
      block->SetPortWF(local->GetConfigValue(servers, QStringLiteral("CollectPort"), 1).toInt());
    } else {
      block = std::make_unique<TBasketSharedMemory>(ArgumentValue(QStringLiteral("-mem")));
    }
    // The addresses are read once, before the loop, so every attempt goes to the same servers even
    // if the block's content changes meanwhile.
    const QString ipconfig = block->GetIPConfig();
    const int portconfig = block->GetPortConfig();
    const QString ipged = block->GetIPGed();
    const int portged = block->GetPortGed();
    const QString ipwf = block->GetIPWF();
    const int portwf = block->GetPortWF();

    // 3. Skin, language and user of the basket application.
    // A skin or language file that does not load costs its look, not the connection.
    if (TTCLMemory* memory = globals->CLMemory.get()) {
      try {
        const QString skinFile = block->GetSkinFile();
        if (!skinFile.trimmed().isEmpty()) {
          // A relative skin path is taken from the program folder, not from the current directory.
          // A file that is not there is passed over without a log line.
          const QString file = HVKRelativeToFullPath(skinFile, Paths::ProgramFolder());
          if (QFileInfo(file).isFile()) memory->Skin->LoadFromXML(file);
        }
      } catch (...) {
        WriteError(prefix + CurrentExceptionMessage());
      }
      try {
        const QString language = block->GetLanguage();
        if (!language.trimmed().isEmpty() && !memory->SetLanguageIfPresent(language))
          WriteError(prefix + MissingLanguageText(language, memory->Language));
      } catch (...) {
        WriteError(prefix + CurrentExceptionMessage());
      }
    }
    // The login must be set before the loop, because GetUserInfo asks the server for the user with
    // this name. SetLanguage runs before the first wait text is fetched.
    UserData.Login = block->GetUser();
    SetLanguage();

    // 4, 5.
    WriteLog(Format(QStringLiteral("ConfigServer configuration : Host = %s Port = %d"), {ipconfig, portconfig}));
    ShowWaitForm(Text(9039));
    // Set after the form has come up, so the closing code below runs only for a form that was
    // shown. Every place that closes it early clears the flag, which prevents a second close.
    waitShown = true;

    // 6. Connection loop.
    TBasketConfigCommunication& config = *globals->BasketConfigComm;
    // This becomes true through the configuration client alone. The document and collect servers
    // may both fail and the start-up still counts as connected.
    bool connected = false;
    const uint32_t t0 = TransferTime().Ticks();
    for (;;) {
      ++ConnectionAttempts;
      // An unreachable server skips the whole round, so the loads and their error lines are
      // limited to rounds in which the server answered.
      if (config.IsServerReachable(ipconfig, quint16(portconfig))) {
        // When Initialize throws, the remaining steps of the round still run, and the next round
        // runs them all again. Whatever is called from here must therefore bear being repeated.
        bool ok = false;
        try {
          config.Initialize(ipconfig, quint16(portconfig), DataFolder, QString(), kMiddlewareLogin);
          ok = true;
        } catch (...) {
          WriteError(prefix + Format(QStringLiteral("Cannot initilize ConfigServer at address : %s:%d : "),
                                     {ipconfig, portconfig}) +
                     CurrentExceptionMessage());
        }
        try {
          if (!globals->CustomEditors) globals->CustomEditors = std::make_unique<TCustomEditorList>();
          globals->CustomEditors->LoadFromBuffer(config.GetCustomEditorList());
        } catch (...) {
          WriteError(prefix + CurrentExceptionMessage());
        }
        try {
          ShowWaitForm(Format(Text(9002), {BasketData.BasketLabel}));
        } catch (...) {
          WriteError(prefix + CurrentExceptionMessage());
        }
        // GetUserInfo catches its own errors, so a user that cannot be read does not keep
        // GetBasketParams from running. GetBasketParams does throw, and its failure is logged
        // here.
        try {
          GetUserInfo();
          GetBasketParams();
        } catch (...) {
          WriteError(Format(QStringLiteral("Cannot get basket data from configserver, basket name is : %s"),
                            {BasketData.BasketName}) +
                     QStringLiteral(" : ") + CurrentExceptionMessage());
        }
        // Name and label come from step 1, so the caption is filled even when the basket's
        // configuration could not be read.
        lbBasketName->setText(BasketData.BasketLabel.isEmpty() ? BasketData.BasketName : BasketData.BasketLabel);
        // This must follow GetBasketParams, which sets the name of the profile set to load. With
        // an empty name GetProfileNum falls back to the default profiles.
        try {
          GetProfileNum();
        } catch (...) {
          WriteError(CurrentExceptionMessage());
        }
        try {
          globals->BasketGEDComm->Initialize(ipged, quint16(portged), DataFolder, QString(), kMiddlewareLogin);
        } catch (...) {
          WriteError(Format(QStringLiteral("Cannot initilize GED at address : %s:%d"), {ipged, portged}) +
                     QStringLiteral(" : ") + CurrentExceptionMessage());
        }
        // The result of the configuration client is taken over here, whatever happened to the
        // document server just before.
        connected = ok;
        try {
          globals->BasketWFComm->Initialize(ipwf, quint16(portwf), DataFolder, QString(), kMiddlewareLogin);
        } catch (...) {
          WriteError(Format(QStringLiteral("Cannot initilize CollectServer at address : %s:%d"), {ipwf, portwf}) +
                     QStringLiteral(" : ") + CurrentExceptionMessage());
        }
      }
      // A connected round leaves before the pause, so a server that answers at once costs no
      // waiting time.
      if (connected) break;
      // The local folder is the fall-back: no waiting for the server.
      if (local) break;
      WriteLog(Format(QStringLiteral("Retrying to connect to configserver %s:%d"), {ipconfig, portconfig}));
      RetryPause(kRetryPauseMs);
      // Tested after the pause and not before it, which means at least one full pause follows a
      // failed attempt when there is no local folder.
      if (GetTickDiff(t0, TransferTime().Ticks()) / 1000 > uint32_t(kConnectSeconds)) break;
    }

    // 7. Not connected.
    if (!connected) {
      // Without a local folder there is no configuration to work with, so neither the basket data
      // nor the profiles are loaded here. The wait form is closed before the message is shown, so
      // the two are not up together.
      if (!local) {
        WriteError(prefix + QStringLiteral("ConfigServer not available"));
        if (waitShown) CloseWaitForm();
        waitShown = false;
        ShowMessageDialog(0, Text(9001));
      } else {
        // The local road repeats the loads of a connected round, with the editors now taken from
        // the folder. The user is not asked for here, since GetUserInfo knows no source but the
        // server.
        try {
          if (!globals->CustomEditors) globals->CustomEditors = std::make_unique<TCustomEditorList>();
          globals->CustomEditors->LoadFromBuffer(local->GetCustomEditorList());
        } catch (...) {
          WriteError(prefix + CurrentExceptionMessage());
        }
        try {
          GetBasketParams();
        } catch (...) {
          WriteError(Format(QStringLiteral("Cannot get basket data from configserver, basket name is : %s"),
                            {BasketData.BasketName}) +
                     QStringLiteral(" : ") + CurrentExceptionMessage());
        }
        // The caption names the basket on this road too.
        lbBasketName->setText(BasketData.BasketLabel.isEmpty() ? BasketData.BasketName : BasketData.BasketLabel);
        try {
          GetProfileNum();
        } catch (...) {
          WriteError(CurrentExceptionMessage());
        }
      }
    }
  } catch (...) {
    // Reached by what the inner catches do not cover, such as missing clients or a shared block
    // that cannot be opened.
    WriteError(prefix + CurrentExceptionMessage());
    if (waitShown) CloseWaitForm();
    waitShown = false;
    // The message is itself guarded, so that a failing dialog cannot carry an exception out of the
    // start-up.
    try {
      ShowMessageDialog(0, Text(9001));
    } catch (...) {
    }
  }
  // 9. The wait form goes whatever happened; the block is released (ours is removed).
  try {
    if (waitShown) CloseWaitForm();
  } catch (...) {
  }
  block.reset();
}

// Fills in the name and mail address for the login already in UserData. Errors are logged and not
// passed on. The fields are assigned after the load, so a failed request or an unreadable answer
// leaves them as they were.
void TQPFormMain::GetUserInfo() {
  try {
    TGlobalObjects* globals = GlobalObjects();
    if (!globals || !globals->BasketConfigComm) throw Exception(QStringLiteral("No configuration server client"));
    TXMLUser user;
    user.LoadFromBuffer(globals->BasketConfigComm->GetUserInfo(UserData.Login));
    UserData.FirstName = user.Information.GetFirstName();
    UserData.LastName = user.Information.GetLastName();
    UserData.Email = user.Information.GetEmail();
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormMain.GetUserInfo] : ") + CurrentExceptionMessage());
  }
}

// Loads the basket's configuration and spreads it over BasketData and BasketVariables. It may run
// more than once in a start-up. Unlike GetUserInfo it passes errors on, with its prefix added, and
// leaves the logging to the caller.
void TQPFormMain::GetBasketParams() {
  try {
    TGlobalObjects* globals = GlobalObjects();
    if (!globals) throw Exception(QStringLiteral("No global objects"));
    // 1.
    if (!globals->GroupVariables) {
      globals->GroupVariables = std::make_unique<TGroupVariableList>();
      globals->GroupVariables->SetWithVariableList(true);
    }
    // 2.
    TBasketType kind = TBasketType::Unknown;
    // Both documents are fetched before the current BasketConfig is replaced, so a failed request
    // leaves the former configuration in place.
    QByteArray basketXml;
    QByteArray groupsXml;
    // The local folder goes first here even when the server is connected. The server is asked for
    // the basket and its group variables only if there is no local configuration.
    TBasketLocalConfig* local =
        globals->BasketLocalCfg && globals->BasketLocalCfg->Exists ? globals->BasketLocalCfg.get() : nullptr;
    if (local) {
      local->GetStdBasketInfo(BasketData.BasketName, kind, basketXml);
      groupsXml = local->GetGroupVariable();
    } else {
      if (!globals->BasketConfigComm) throw Exception(QStringLiteral("No configuration server client"));
      globals->BasketConfigComm->GetStdBasketInfo(BasketData.BasketName, kind, basketXml);
      groupsXml = globals->BasketConfigComm->GetGroupVariable();
    }
    globals->GroupVariables->LoadFromBuffer(groupsXml);
    // 3.
    globals->BasketConfig = std::make_unique<TXMLConfig>(kind);
    // The new object is already installed when it is loaded. If the text does not load,
    // BasketConfig holds the new object and not the former one.
    TXMLConfig& basket = *globals->BasketConfig;
    basket.LoadFromBuffer(basketXml);
    // 4. The last part present wins.
    if (BasketData.BasketType == -1) {
      // The tests are independent, not an else chain: a configuration with both Mail and Input
      // ends as 3. If no part is present the type stays -1 and the switch below picks nothing. A
      // type found here is kept, so a later call does not work it out again.
      if (basket.Mail) BasketData.BasketType = 0;
      if (basket.Collect) BasketData.BasketType = 1;
      if (basket.Publish) BasketData.BasketType = 2;
      if (basket.Input) BasketData.BasketType = 3;
      if (basket.System) BasketData.BasketType = 4;
    }
    // 5.
    TXMLBasketCommonInformation* information = nullptr;
    // These pointers lead into the configuration owned by BasketConfig and must not outlive it.
    // They stay null when the part for the basket type is absent, and the fields filled from them
    // then keep their earlier values.
    TXMLBasketCommonBaseRoot* baseRoot = nullptr;
    TXMLBasketCommonUserBasket* userBasket = nullptr;
    TXMLBasketCommonDeclaration* declaration = nullptr;
    std::shared_ptr<TParameterList> parameters;
    switch (BasketData.BasketType) {
      case 0:
        if (basket.Mail) {
          information = &basket.Mail->Common.Information;
          baseRoot = &basket.Mail->Common.BaseRoot;
          userBasket = &basket.Mail->UserBasket;
          declaration = &basket.Mail->Declaration;
        }
        break;
      case 1:
        if (basket.Collect) {
          information = &basket.Collect->Common.Information;
          baseRoot = &basket.Collect->Common.BaseRoot;
          userBasket = &basket.Collect->UserBasket;
          declaration = &basket.Collect->Declaration;
          // The pre-processing settings are taken for collect baskets alone; the other cases leave
          // both fields untouched. The settings travel as XML text, decoded from UTF-8.
          BasketData.UsePreProcess = basket.Collect->PreProcess.GetUsePreProcess();
          BasketData.PreProcess = QString::fromUtf8(basket.Collect->PreProcess.RootXML());
        }
        break;
      case 2:
        if (basket.Publish) {
          information = &basket.Publish->Common.Information;
          baseRoot = &basket.Publish->Common.BaseRoot;
          userBasket = &basket.Publish->UserBasket;
          // A publish basket sets no declaration. Its index variables come from the scenario's
          // parameters, so the group variable step below is skipped for it.
          parameters = basket.Publish->Scenario.GetParameterList();
        }
        break;
      case 3:
        if (basket.Input) {
          information = &basket.Input->Information;
          baseRoot = &basket.Input->BaseRoot;
          userBasket = &basket.Input->UserBasket;
          // An input basket takes its variables from its document check, which plays the part of
          // the declaration. Its information and root also sit directly in the part, not under
          // Common.
          declaration = &basket.Input->CheckDocument;
        }
        break;
      case 4:
        if (basket.System) {
          information = &basket.System->Common.Information;
          baseRoot = &basket.System->Common.BaseRoot;
          userBasket = &basket.System->UserBasket;
          declaration = &basket.System->Declaration;
        }
        break;
      default:
        break;
    }
    // GetProfileNum reads this name, which is why the basket must be loaded before the profiles.
    if (userBasket) BasketData.ProfilNumName = userBasket->GetGed();
    if (information) BasketData.Description = information->GetDescription();
    if (baseRoot) {
      BasketData.BaseRootPath = baseRoot->GetPath();
      BasketData.BaseRootName = baseRoot->GetBaseRootName();
      BasketData.Priority = baseRoot->GetPriority();
    }
    std::shared_ptr<TVariableList> variables;
    if (declaration) {
      // The group variables are dealt with before any record is made, so what the update changes
      // in this list reaches BasketVariables as well.
      variables = declaration->GetVariableList();
      const QStringList groups = declaration->GetGroupVariableList();
      UpdateVariableList(*globals->GroupVariables, &groups, variables.get(), nullptr, false);
    }
    // 6.
    BasketVariables.clear();
    // The records are copied into a list that was emptied just before, so a repeated call does not
    // double them. The old list survives an error in the steps above, because it is cleared this
    // late.
    if (variables)
      for (int i = 0; i < variables->Count(); ++i) BasketVariables << VariableRecord(variables->GetItem(i));
    if (parameters)
      for (int i = 0; i < parameters->Count(); ++i) BasketVariables << ParameterRecord(parameters->GetItem(i));
  } catch (...) {
    throw Exception(QStringLiteral("[TQPFormScan.GetBasketParams] : ") + CurrentExceptionMessage());
  }
}

// Leaves ProfilNum with either the basket's own set or one of at least five profiles. The sources
// are tried in turn: the named set in basket mode, the stored set in stand-alone mode, then the
// built-in defaults.
void TQPFormMain::GetProfileNum() {
  try {
    TGlobalObjects* globals = GlobalObjects();
    if (!globals) throw Exception(QStringLiteral("No global objects"));
    bool loaded = false;
    // 1. The basket's profile set.
    if (StartMode == smBasket && !BasketData.ProfilNumName.trimmed().isEmpty()) {
      try {
        // A set of its own: loading appends, and the start-up may ask twice.
        globals->ProfilNum = std::make_unique<TXMLProfilNum>();
        // The same preference as in GetBasketParams, so the basket and its profiles come from one
        // source.
        TBasketLocalConfig* local =
            globals->BasketLocalCfg && globals->BasketLocalCfg->Exists ? globals->BasketLocalCfg.get() : nullptr;
        QByteArray text;
        if (local)
          text = local->GetProfileConfig(BasketData.ProfilNumName);
        else if (globals->BasketConfigComm)
          text = globals->BasketConfigComm->GetProfileConfig(BasketData.ProfilNumName);
        else
          throw Exception(QStringLiteral("No configuration server client"));
        globals->ProfilNum->LoadFromBuffer(text);
        // A set that loads without error but holds no profile counts as not loaded, and the
        // defaults take its place.
        loaded = globals->ProfilNum->ConfigNumList.Count() > 0;
      } catch (...) {
        WriteError(QStringLiteral("[TQPFormScan.GetProfileNum] : Cannot Get Profile from config : ") +
                   CurrentExceptionMessage());
      }
    }
    // A basket's set is taken as it is, even with one profile; the filling up to five below
    // applies to the other roads.
    if (loaded) return;
    // 2. The defaults, or in stand-alone mode the profiles of the last run.
    globals->ProfilNum = std::make_unique<TXMLProfilNum>();
    // This reference is good for the load below only. If that load fails the object behind it is
    // replaced, and for that reason the set is fetched again under another name before it is
    // filled up.
    TXMLProfilNum& set = *globals->ProfilNum;
    const QStringList arguments = ProgramArguments();
    if (StartMode == smStandAlone) {
      // The stored text is used in stand-alone mode alone. An empty one is no error and leads
      // straight to the defaults.
      const QString stored = ReadConfigRegistryString(QStringLiteral("FreeConfig"));
      if (!stored.trimmed().isEmpty()) {
        try {
          set.LoadFromBuffer(stored.toUtf8());
        } catch (...) {
          // A stored set that does not load must not leave the program without profiles.
          WriteError(QStringLiteral("[TQPFormMain.GetProfileNum] : FreeConfig : ") + CurrentExceptionMessage());
          // The set is replaced and not merely kept, because a load that broke off may have added
          // some profiles already.
          globals->ProfilNum = std::make_unique<TXMLProfilNum>();
        }
      }
    }
    // Every scanner row has its profile: a stored set of fewer is completed.
    TXMLProfilNum& result = *globals->ProfilNum;
    // Counting starts after the profiles already there, so a stored set of three gains numbers 4
    // and 5, an empty one gains 1 to 5, and one of five or more is left alone. The added profiles
    // name the scanner rows of their own positions.
    for (int n = result.ConfigNumList.Count() + 1; n <= kDefaultProfiles; ++n)
      result.ConfigNumList.Add(DefaultProfile(n, arguments));
  } catch (...) {
    // Errors of the basket's set and of the stored set are handled above, so what arrives here is
    // a failure to build the defaults or missing global objects. The caller logs it.
    throw Exception(QStringLiteral("[TQPFormMain.GetProfileNum] : ") + CurrentExceptionMessage());
  }
}
