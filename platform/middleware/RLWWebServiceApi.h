#pragma once
// The C interface of the middleware library (libRLWWebService.so), shared by the library
// and the loader that opens it at run time.
//
// Texts are zero-terminated UTF-8. Every char** output is allocated with GlobalAllocPVar
// and freed by the caller with GlobalFreePVar. Ports outside 1 to 65535 make a call fail.
//
// Results of the client's calls: 0 ok; 1 refused (Login), server failure (Execute),
// session invalid (PostFile, GetFile) or session lost (Ping); 2 encryption failed (Login)
// or session invalid (Execute); 3 connection problem; -1 misuse (not initialized, a poll
// with nothing pending, a download with no result file named).
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The client interface's identifier, kept for QueryInterface.
#define RLW_IID_IRLWWSCLIENT "{D2B25D48-9E8E-4782-ADF9-F57677080FB8}"

// Security flags of Initialize.
enum {
  RLW_FLAG_HTTPS = 1,         // the Initialize port (Login, Execute, Logout, Verify, Ping) uses HTTPS
  RLW_FLAG_FILES_HTTPS = 2,   // PostFile and GetFile use HTTPS whatever their port
  RLW_FLAG_SECURE_LOGIN = 4,  // Login never sends the password over plain HTTP
};

// The SetClientCallback kind that installs the progress procedure.
enum { RLW_CALLBACK_PROGRESS = 6 };

typedef struct IRLWWSClient IRLWWSClient;

// Slots in interface order: 0 to 2 reference counting, then 3 to 12.
typedef struct IRLWWSClientVtbl {
  int32_t (*QueryInterface)(IRLWWSClient* self, const char* iid, void** object);
  uint32_t (*AddRef)(IRLWWSClient* self);
  uint32_t (*Release)(IRLWWSClient* self);
  // Non-zero when ready; no network call.
  int32_t (*Initialize)(IRLWWSClient* self, void* owner, const char* host, int32_t port,
                        int32_t timeoutMs, int32_t flags);
  int32_t (*Finalize)(IRLWWSClient* self);
  int32_t (*Login)(IRLWWSClient* self, const char* name, const char* password, int32_t* session);
  // request and fileName both empty while an answer is pending: a poll.
  int32_t (*Execute)(IRLWWSClient* self, int32_t session, const char* request,
                     const char* fileName, char** response, char** resultFile, int32_t* pending);
  int32_t (*Logout)(IRLWWSClient* self, int32_t session);
  int32_t (*Verify)(IRLWWSClient* self, int32_t token);
  int32_t (*PostFile)(IRLWWSClient* self, int32_t session, const char* localFile, int32_t port,
                      char** message);
  // Fetches the result file of the last Execute (or poll) that named one.
  int32_t (*GetFile)(IRLWWSClient* self, const char* localFile, int32_t port, char** message);
  int64_t (*GetTransferSize)(IRLWWSClient* self);
  int32_t (*Ping)(IRLWWSClient* self, int32_t session, int32_t port, char** message);
} IRLWWSClientVtbl;

struct IRLWWSClient {
  const IRLWWSClientVtbl* lpVtbl;
};

typedef void (*RLWProgressProc)(void* owner, float progress);

// The 14 exports.
typedef int32_t (*TGetNewClient)(IRLWWSClient** client);
typedef int32_t (*TSetClientCallback)(int32_t kind, RLWProgressProc proc);
typedef void* (*TGlobalAllocPVar)(int32_t size);
typedef void (*TGlobalFreePVar)(void* block);
typedef int32_t (*TUnusedExport)(void);

int32_t GetNewClient(IRLWWSClient** client);
int32_t SetClientCallback(int32_t kind, RLWProgressProc proc);
void* GlobalAllocPVar(int32_t size);
void GlobalFreePVar(void* block);
// Never called by the program: each returns -1.
int32_t CreateServer(void);
int32_t SetServer(void);
int32_t SetServerPort(void);
int32_t SetServerSSLPort(void);
int32_t DestroyServer(void);
int32_t SetServerCallback(void);
int32_t SetTempFolder(void);
int32_t GenerateToken(void);
int32_t ExtendedVerify(void);
int32_t ExtendedLogout(void);

#ifdef __cplusplus
}
#endif
