#pragma once
// The middleware library's loader, its client wrapper and the security level.
//
// WSInitialization counts loads; WSFinalization unloads the library when the count comes
// back to zero (a library found already loaded in the process is never unloaded). Each
// client object counts as a load too, so the library stays until it is released.
#include "platform/middleware/RLWWebServiceApi.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Loads the library (from the process, else "Common/" beside the program folder, else the
// program folder), checks its RLW.ini, resolves the 14 exports and, at the first load,
// installs the progress procedure. Raises "[WSInitialization] The initialization of the
// communication module failed: ...".
void WSInitialization();
void WSFinalization();
// True while the library is loaded with all its exports.
bool WSIsAvailable();
// Full path of the loaded library, empty when none is.
QString WSLibraryPath();
// (Re)installs the progress procedure of the loaded library; nothing when none is loaded.
void WSInstallProgressHandler();
// SecurityLevel of [WebService] in the RLW.ini beside the loaded library (the Common folder
// when none is loaded), read under the named mutex "RLWIni"; missing or not a number: 0.
int WSGetSecurityLevel();

// What the library reports progress to: the owner given to Initialize.
class RLWProgressReceiver {
public:
  virtual void LibraryProgress(float fraction) = 0;

protected:
  ~RLWProgressReceiver() = default;
};

// One client object of the library; texts in and out as Qt types.
class TRLWClient {
public:
  // A new client object; null when the library is not loaded or gives none.
  static std::unique_ptr<TRLWClient> Create();
  ~TRLWClient();
  TRLWClient(const TRLWClient&) = delete;
  TRLWClient& operator=(const TRLWClient&) = delete;

  bool Initialize(RLWProgressReceiver* owner, const QString& host, int port, int timeoutMs,
                  int flags);
  int Finalize();
  int Login(const QString& name, const QString& password, qint32& session);
  int Execute(qint32 session, const QByteArray& request, const QString& fileName,
              QByteArray& response, QString& resultFile, bool& pending);
  int Logout(qint32 session);
  int Verify(qint32 token);
  int PostFile(qint32 session, const QString& localFile, int port, QString& message);
  int GetFile(const QString& localFile, int port, QString& message);
  qint64 GetTransferSize() const;
  int Ping(qint32 session, int port, QString& message);

private:
  explicit TRLWClient(IRLWWSClient* client) : client_(client) {}
  QByteArray take(char* text) const;
  IRLWWSClient* client_;
};
