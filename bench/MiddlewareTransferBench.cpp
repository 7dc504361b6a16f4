// PostFile then GetFile of 64 MiB through the middleware library to the in-process
// stand-in, beside the curl program doing the same upload and download, plain and TLS, in
// the same run. Rates are MiB/s of both directions together.
#include "platform/middleware/RLWWebServiceApi.h"
#include "tools/standin/StandinServer.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The cast keeps the shift in 64 bits; the result is 67,108,864 bytes.
constexpr qint64 kSize = qint64(64) << 20;

// Scratch folder, running server, loaded library and payload shared by the benchmarks. The
// constructor returns at the first step that fails and leaves ready false, so each benchmark must
// test ready before it uses anything else here.
struct Setup {
  QTemporaryDir dir;
  std::unique_ptr<StandinServer> server;
  void* library = nullptr;
  TGetNewClient getNewClient = nullptr;
  TGlobalFreePVar freeText = nullptr;
  QByteArray payload;
  QString source;
  bool ready = false;

  Setup() {
    const QString root = dir.path();
    QDir().mkpath(root + "/Common");
    QDir().mkpath(root + "/certs");
    if (QProcess::execute(QStringLiteral(QP_SOURCE_DIR "/tools/make-test-certs"), {root + "/certs"}) != 0) return;
    // The copy sits beside the RLW.ini written next, and from that folder ../certs/ca.pem leads to
    // the certificates just made. The copy is also what dlopen loads below, not the built
    // original.
    QFile::copy(QStringLiteral(QP_COMMON_DIR "/libRLWWebService.so"), root + "/Common/libRLWWebService.so");
    QFile ini(root + "/Common/RLW.ini");
    if (!ini.open(QIODevice::WriteOnly)) return;
    ini.write("[WebService]\r\nSecurityLevel=0\r\nCAFile=../certs/ca.pem\r\n");
    ini.close();
    payload = QByteArray(kSize, Qt::Uninitialized);
    // Fills the payload with a repeatable, varied pattern: bits 24 to 31 of the product become the
    // byte, so i = 0 gives 0x00, i = 1 gives 0x9E and i = 2 gives 0x3C. The product stays within
    // 64 bits for the whole range of i.
    for (qint64 i = 0; i < kSize; ++i) payload[i] = char((i * 2654435761u) >> 24);
    source = root + "/upload.bin";
    QFile f(source);
    if (!f.open(QIODevice::WriteOnly) || f.write(payload) != kSize) return;
    // Closing flushes the buffered bytes, so both upload paths later read a complete file.
    f.close();
    StandinOptions options;
    options.fixtures = root;
    options.out = root + "/out";
    options.tlsCert = root + "/certs/server.pem";
    options.tlsKey = root + "/certs/server.key";
    server = std::make_unique<StandinServer>(options);
    if (!server->Start()) return;
    library = dlopen(QFile::encodeName(root + "/Common/libRLWWebService.so").constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    getNewClient = reinterpret_cast<TGetNewClient>(dlsym(library, "GetNewClient"));
    freeText = reinterpret_cast<TGlobalFreePVar>(dlsym(library, "GlobalFreePVar"));
    ready = getNewClient && freeText;
  }
  ~Setup() {
    // The server is stopped while the scratch folder still exists: dir is the first member and so
    // is destroyed last.
    server.reset();
    if (library) dlclose(library);
  }
};

Setup& setup() {
  // Built on the first call and kept until the program exits. Both benchmarks call this before
  // their loops, so the cost stays out of the timing.
  static Setup s;
  return s;
}

void BM_Library(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ready) return state.SkipWithError("set-up failed");
  const bool tls = state.range(0) != 0;
  IRLWWSClient* c = nullptr;
  s.getNewClient(&c);
  // The TLS listener is reached at the plain port plus one; the curl benchmark relies on the same
  // rule.
  const int port = s.server->Port() + (tls ? 1 : 0);
  c->lpVtbl->Initialize(c, nullptr, "127.0.0.2", port, 30000, tls ? 7 : 0);
  int32_t session = -1;
  if (c->lpVtbl->Login(c, "quay", "quay", &session) != 0) return state.SkipWithError("login failed");
  const QByteArray target = QFile::encodeName(s.dir.path() + "/download.bin");
  for (auto _ : state) {
    char* message = nullptr;
    if (c->lpVtbl->PostFile(c, session, QFile::encodeName(s.source).constData(), port, &message) != 0)
      return state.SkipWithError("PostFile failed");
    s.freeText(message);
    // Naming the next download is preparation, so the clock stops and only the two transfers
    // count.
    state.PauseTiming();
    s.server->SetResultFile("result.bin", s.payload);
    char* response = nullptr;
    char* result = nullptr;
    int32_t pending = 0;
    c->lpVtbl->Execute(c, session, "<ConfigServer><Request><Command>GetCustomEditorList</Command></Request></ConfigServer>",
                       "", &response, &result, &pending);
    // Texts handed out by the library go back through its own release function, not free().
    s.freeText(response);
    s.freeText(result);
    state.ResumeTiming();
    if (c->lpVtbl->GetFile(c, target.constData(), port, &message) != 0) return state.SkipWithError("GetFile failed");
    s.freeText(message);
  }
  c->lpVtbl->Release(c);
  // Each round moves the payload up and down once, 128 MiB in total.
  state.SetBytesProcessed(state.iterations() * 2 * kSize);
}

void BM_Curl(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ready) return state.SkipWithError("set-up failed");
  const bool tls = state.range(0) != 0;
  const QString base = QStringLiteral("%1://127.0.0.2:%2/rlw/v1/")
                           .arg(tls ? "https" : "http")
                           .arg(s.server->Port() + (tls ? 1 : 0));
  // A session for curl, through the library's login form.
  QProcess login;
  // The headers go to standard output and the body is dropped, so the session can be read from
  // what curl prints.
  login.start("curl", {"-s", "-D", "-", "-o", "/dev/null", "--cacert", s.dir.path() + "/certs/ca.pem",
                       "-d", "name=quay&password=quay", base + "login"});
  login.waitForFinished();
  const QByteArray headers = login.readAllStandardOutput();
  const qsizetype at = headers.indexOf("X-RLW-Session: ");
  if (at < 0) return state.SkipWithError("curl login failed");
  // 15 is the length of "X-RLW-Session: "; cutting at the carriage return leaves the bare value.
  const QString session = QString::fromLatin1(headers.mid(at + 15).split('\r').first());
  // With -f an HTTP error status gives a non-zero exit code, which the checks in the loop depend
  // on.
  const QStringList common{"-s", "-f", "--cacert", s.dir.path() + "/certs/ca.pem"};
  for (auto _ : state) {
    // Each transfer is a new curl process, so its start, connection and any TLS handshake are part
    // of the measured time.
    if (QProcess::execute("curl", common + QStringList{"-T", s.source, base + "file?session=" + session +
                                                                          "&name=upload.bin"}) != 0)
      return state.SkipWithError("curl upload failed");
    state.PauseTiming();
    s.server->SetResultFile("result.bin", s.payload);
    // The stand-in serves a result once an Execute has named it.
    QProcess::execute("curl", common + QStringList{"-o", "/dev/null", "-H", "Content-Type: application/xml",
                                                   "--data-binary", "<ConfigServer><Request><Command>GetCustomEditorList</Command></Request></ConfigServer>",
                                                   base + "execute?session=" + session});
    state.ResumeTiming();
    if (QProcess::execute("curl", common + QStringList{"-o", s.dir.path() + "/curl-download.bin",
                                                       base + "file?session=" + session + "&name=result.bin"}) != 0)
      return state.SkipWithError("curl download failed");
  }
  state.SetBytesProcessed(state.iterations() * 2 * kSize);
}

}  // namespace

// Argument 0 runs plain and 1 runs TLS. Wall time is used because the main thread's processor time
// would miss work done in curl's child processes and time spent waiting on the server.
BENCHMARK(BM_Library)->ArgName("tls")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Curl)->ArgName("tls")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
