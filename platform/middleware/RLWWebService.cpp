// libRLWWebService.so: the client objects of the server channels over HTTP(S) with libcurl.
//
// Every call is one HTTP/1.1 request to <scheme>://<host>:<port>/rlw/v1/<operation>; the
// server answers status 200 with the header X-RLW-Code. Anything else (no connection,
// time-out, TLS failure, another status, a missing or non-numeric code, a body cut short)
// is code 3. Only libcurl and the C++ library are linked: this file uses no Qt.
#include "platform/middleware/RLWWebServiceApi.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Text kept in memory (XML, messages, headers): longer answers are a connection problem.
constexpr size_t kMaxTextBytes = size_t(64) << 20;

// These codes share one range with the server's: the value of X-RLW-Code is passed on as it came,
// while kMisuse is returned before any request is sent.
constexpr int32_t kOk = 0;
constexpr int32_t kConnection = 3;
constexpr int32_t kMisuse = -1;

// Shared by all clients of the process; the owner passed to the callback tells them apart. Atomic,
// because it may be set while another thread is in a transfer.
std::atomic<RLWProgressProc> g_progress{nullptr};

// call_once keeps two threads that make their first clients together from initialising curl twice.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// --- Small text helpers ------------------------------------------------------------------

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// An optional sign and digits, nothing else; false otherwise or out of the 32-bit range.
bool parseInt32(const std::string& text, int32_t* value) {
  const std::string t = trim(text);
  if (t.empty()) return false;
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i >= t.size()) return false;
  long long n = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    n = n * 10 + (t[i] - '0');
    // Stops the sum long before it could overflow, yet lets 2147483648 through, because with a
    // minus sign that is the smallest valid value; the check after the loop refuses it without
    // one.
    if (n > 1LL + INT32_MAX) return false;
  }
  if (t[0] == '-') n = -n;
  if (n > INT32_MAX || n < INT32_MIN) return false;
  *value = int32_t(n);
  return true;
}

// Works on bytes, so UTF-8 text gives one %XX for each byte outside the plain set: "a b&c" becomes
// "a%20b%26c". A space is never written as "+".
std::string percentEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Undoes percentEncode and is lenient about the rest: a "%" without two hex digits after it is
// copied as it stands, so "50%" stays "50%" while "a%20b" becomes "a b".
std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The plain name of a local path (after the last "/").
std::string plainName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The copy lies in a block from GlobalAllocPVar, to be released with GlobalFreePVar. Null comes
// back when the length with its terminator does not fit int32_t or memory runs out.
char* allocText(const std::string& s) {
  if (s.size() + 1 > size_t(INT32_MAX)) return nullptr;
  char* p = static_cast<char*>(GlobalAllocPVar(int32_t(s.size() + 1)));
  if (p) {
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
  }
  return p;
}

// A null out means the caller does not want the text, and nothing is allocated.
void setOut(char** out, const std::string& s) {
  if (out) *out = allocText(s);
}

// --- The library's own folder and its RLW.ini ----------------------------------------------

std::string libraryFolder() {
  // dladdr on a function of this library names the shared object that holds it, not the program
  // that loaded it.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname) return {};
  const std::string path = info.dli_fname;
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// CAFile= of [WebService] in the RLW.ini beside the library, made absolute against that
// folder; same rules as the program's ini reader (names case folded, ";" and "#" comments,
// one pair of enclosing quotes removed, first occurrence counts).
std::string caFile() {
  const std::string folder = libraryFolder();
  std::ifstream in(folder + "/RLW.ini", std::ios::binary);
  if (!in) return {};
  std::string line, value;
  bool inSection = false, seenSection = false, found = false;
  bool first = true;
  while (!found && std::getline(in, line)) {
    // A UTF-8 byte order mark would otherwise become part of the first line and hide a section
    // header there.
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      if (close == std::string::npos) continue;
      const bool match = lower(trim(line.substr(1, close - 1))) == "webservice";
      // Only the first [WebService] section counts: at a second one seenSection is already set, so
      // its keys are passed over.
      inSection = match && !seenSection;
      if (match) seenSection = true;
      continue;
    }
    const size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos || lower(trim(line.substr(0, eq))) != "cafile")
      continue;
    value = trim(line.substr(eq + 1));
    // The length test keeps a lone quote from being taken for both ends of a pair.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    found = true;
  }
  // With an empty result, call sets no CA file and curl's own default stays in force.
  if (value.empty()) return {};
  // With the library in /opt/rlw, the value certs/ca.pem gives /opt/rlw/certs/ca.pem.
  return value[0] == '/' ? value : folder + "/" + value;
}

// --- The client object ---------------------------------------------------------------------

struct Client;
// What the program holds: the interface first, so that its address is the object's.
struct Handle {
  // self casts the interface pointer back to the Handle, which works only while this stays the
  // first member.
  IRLWWSClient iface;
  Client* impl;
};

struct Reply {
  // Starts as a connection failure, so call can return early without setting a code.
  int32_t code = kConnection;
  bool tlsFailed = false;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  // Summed over all responses of one call; it is not reset when a new status line clears the
  // headers.
  size_t headerBytes = 0;

  // The first header of that name wins. A missing one gives an empty string, which parseInt32
  // refuses, so an absent code and a non-numeric one end the same way.
  std::string header(const char* name) const {
    for (const auto& h : headers)
      if (h.first == name) return h.second;
    return {};
  }
};

// One call's state for the curl callbacks.
struct CallState {
  Client* client = nullptr;
  // Points at a local variable of call, so it is valid only while that call runs.
  Reply* reply = nullptr;
  bool overflow = false;
  // Download: the code header decides whether the body is the file or the message.
  int downloadFd = -1;
  bool bodyDecided = false;
  bool bodyToFile = false;
  // Progress of a file transfer (0: none, 1: upload, 2: download).
  int transferKind = 0;
  float lastProgress = 0.0f;
  // Upload source.
  int uploadFd = -1;
};

// One client holds one curl handle and the state that links its calls: an Execute leaves a ticket
// for the next poll and a result name for cGetFile. Only refs and transferSize are atomic, so
// reference counting and cGetTransferSize can run beside a transfer, while the other calls on one
// client must follow one another.
struct Client {
  Handle handle{};
  // Starts at 1 for the reference that GetNewClient hands out.
  std::atomic<uint32_t> refs{1};
  CURL* curl = nullptr;
  bool initialized = false;
  void* owner = nullptr;
  std::string host;
  int32_t port = 0;
  int32_t timeoutMs = 30000;
  int32_t flags = 0;
  std::string caInfo;
  // The pending answer of the last Execute.
  bool pending = false;
  std::string ticket;
  int32_t pendingSession = -1;
  // The result file named by the last Execute or poll, with its session.
  std::string resultName;
  int32_t resultSession = -1;
  // For an upload the size of the file, which call also announces as the body length; for a
  // download the expected length, 0 until curl knows it.
  std::atomic<int64_t> transferSize{0};

  ~Client() {
    if (curl) curl_easy_cleanup(curl);
  }

  void progress(CallState& state, curl_off_t done, curl_off_t total) {
    // curl gives a total of 0 while the length is unknown, and then there is no fraction to
    // report.
    if (total <= 0) return;
    float fraction = float(double(done) / double(total));
    if (fraction > 1.0f) fraction = 1.0f;
    report(state, fraction);
  }

  void report(CallState& state, float fraction) {
    // Only growth is reported, so repeated callbacks at one position stay silent, and the closing
    // 1.0 from cPostFile or cGetFile is not sent twice when curl already got there.
    if (fraction <= state.lastProgress) return;
    state.lastProgress = fraction;
    if (RLWProgressProc proc = g_progress.load()) proc(owner, fraction);
  }

  std::string url(bool https, int32_t callPort, const char* operation,
                   const std::vector<std::pair<std::string, std::string>>& query) const {
    std::string u = https ? "https://" : "http://";
    if (host.find(':') != std::string::npos && host.front() != '[')
      u += "[" + host + "]";
    else
      u += host;
    u += ":" + std::to_string(callPort) + "/rlw/v1/" + operation;
    char sep = '?';
    for (const auto& q : query) {
      u += sep + q.first + "=" + percentEncode(q.second);
      sep = '&';
    }
    return u;
  }

  // curl calls this once for each complete header line; a return value other than the byte count
  // makes it abort the transfer.
  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<CallState*>(user);
    const size_t n = size * count;
    Reply& r = *state->reply;
    r.headerBytes += n;
    if (r.headerBytes > kMaxTextBytes) {
      state->overflow = true;
      return 0;
    }
    std::string line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0) {
      r.headers.clear();  // a new response (after a 100 Continue)
      return n;
    }
    const size_t colon = line.find(':');
    // "X-RLW-Code: 0" is stored as "x-rlw-code" and "0" with its line end trimmed; the blank line
    // that closes the headers has no colon and is dropped.
    if (colon != std::string::npos)
      r.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    return n;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<CallState*>(user);
    const size_t n = size * count;
    // The headers are complete when the first body bytes arrive, so the target is settled here,
    // once. Only status 200 with code 0 goes to the file; an error message is kept in memory
    // instead of ending up in the download.
    if (state->downloadFd >= 0 && !state->bodyDecided) {
      state->bodyDecided = true;
      long status = 0;
      curl_easy_getinfo(state->client->curl, CURLINFO_RESPONSE_CODE, &status);
      int32_t code = -1;
      state->bodyToFile = status == 200 &&
                          parseInt32(state->reply->header("x-rlw-code"), &code) && code == 0;
    }
    if (state->bodyToFile) {
      size_t written = 0;
      while (written < n) {
        // write may take fewer bytes than offered, so the rest is offered again. Returning 0 makes
        // curl end the transfer with an error, which call turns into code 3.
        const ssize_t w = ::write(state->downloadFd, data + written, n - written);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return 0;
        written += size_t(w);
      }
      return n;
    }
    // Tested before appending, so the body never grows past the limit. A body written to a file
    // has returned above and is not limited.
    if (state->reply->body.size() + n > kMaxTextBytes) {
      state->overflow = true;
      return 0;
    }
    state->reply->body.append(data, n);
    return n;
  }

  static size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* state = static_cast<CallState*>(user);
    for (;;) {
      const ssize_t r = ::read(state->uploadFd, buffer, size * count);
      if (r < 0 && errno == EINTR) continue;
      // A plain 0 would tell curl that the file had ended normally.
      if (r < 0) return CURL_READFUNC_ABORT;
      return size_t(r);
    }
  }

  static int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                        curl_off_t ulNow) {
    auto* state = static_cast<CallState*>(user);
    if (state->transferKind == 1) state->client->progress(*state, ulNow, ulTotal);
    if (state->transferKind == 2) {
      // The length counts only once the body is known to be the file; the length of an error
      // message never shows up as a transfer size.
      if (dlTotal > 0 && state->bodyToFile) state->client->transferSize.store(dlTotal);
      state->client->progress(*state, dlNow, dlTotal);
    }
    // Any other value could make curl cancel the transfer.
    return 0;
  }

  // Tells a failed TLS set-up or certificate check from other connection failures. Both give code
  // 3 in call, but cLogin turns the first kind into 2 when secure login is asked for.
  static bool isTlsFailure(CURLcode c) {
    switch (c) {
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_SSL_SHUTDOWN_FAILED:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_USE_SSL_FAILED:
        return true;
      default:
        return false;
    }
  }

  // One HTTP exchange. body: sent as the request body (POST) unless uploadFd is given (PUT).
  Reply call(const char* method, bool https, int32_t callPort, const char* operation,
             const std::vector<std::pair<std::string, std::string>>& query,
             const std::string* body, const char* contentType, CallState& state) {
    Reply reply;
    state.client = this;
    state.reply = &reply;
    // cInitialize checks only its own port, while the file and ping calls bring another one.
    if (callPort < 1 || callPort > 65535) return reply;
    const bool transfer = state.transferKind != 0;
    // Clears the options of the previous call but keeps live connections for reuse, so every
    // option has to be set again below.
    curl_easy_reset(curl);
    const std::string address = url(https, callPort, operation, query);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    // Keeps curl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed; its status then counts as code 3, like any status but 200.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(timeoutMs));
    // A transfer may last as long as bytes keep coming: it fails when the rate stays below 1 byte
    // a second for the time-out, rounded up to whole seconds (1500 ms gives 2). Other calls have
    // their total time limited.
    if (transfer) {
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max<int32_t>(1, (timeoutMs + 999) / 1000)));
    } else {
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeoutMs));
    }
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caInfo.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caInfo.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Client::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Client::onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    if (transfer) {
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Client::onProgress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    struct curl_slist* headers = nullptr;
    // An empty Expect header stops curl from asking for 100-continue and waiting for it before it
    // sends a body.
    headers = curl_slist_append(headers, "Expect:");
    if (contentType) headers = curl_slist_append(headers, (std::string("Content-Type: ") + contentType).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // The open upload descriptor, not the method argument, is what selects PUT.
    if (state.uploadFd >= 0) {
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Client::onRead);
      curl_easy_setopt(curl, CURLOPT_READDATA, &state);
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(transferSize.load()));
    } else if (std::strcmp(method, "GET") == 0) {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      // The explicit size lets the body hold zero bytes. curl does not copy the data, so body must
      // live until curl_easy_perform returns.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body ? body->size() : 0));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? body->data() : "");
    }
    const CURLcode result = curl_easy_perform(curl);
    // curl keeps only a pointer to the list, so it can be freed no earlier than this.
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    int32_t code = 0;
    reply.tlsFailed = isTlsFailure(result);
    if (result == CURLE_OK && !state.overflow && status == 200 &&
        parseInt32(reply.header("x-rlw-code"), &code))
      reply.code = code;
    else
      reply.code = kConnection;
    return reply;
  }

  bool filesHttps() const { return (flags & RLW_FLAG_FILES_HTTPS) != 0; }
  bool controlHttps() const { return (flags & RLW_FLAG_HTTPS) != 0; }

  // Serves the calls that go to the port given to cInitialize; file transfers and ping use call
  // directly with a port of their own.
  Reply control(const char* operation, const std::vector<std::pair<std::string, std::string>>& query,
                const std::string* body = nullptr, const char* contentType = nullptr) {
    CallState state;
    return call("POST", controlHttps(), port, operation, query, body, contentType, state);
  }
};

Client* self(IRLWWSClient* p) {
  return reinterpret_cast<Handle*>(p)->impl;
}

// --- Interface slots -----------------------------------------------------------------------

int32_t cQueryInterface(IRLWWSClient* p, const char* iid, void** object) {
  if (!object) return kMisuse;
  *object = nullptr;
  if (!iid || std::strcmp(iid, RLW_IID_IRLWWSCLIENT) != 0) return kMisuse;
  // The caller receives a reference of its own and has to release it.
  self(p)->refs.fetch_add(1);
  *object = p;
  return kOk;
}

uint32_t cAddRef(IRLWWSClient* p) {
  return self(p)->refs.fetch_add(1) + 1;
}

uint32_t cRelease(IRLWWSClient* p) {
  // fetch_sub gives the old count, so an old value of 1 means the last reference is gone: the
  // client and its curl handle are destroyed, and p is no longer valid.
  const uint32_t left = self(p)->refs.fetch_sub(1) - 1;
  if (left == 0) delete self(p);
  return left;
}

int32_t cInitialize(IRLWWSClient* p, void* owner, const char* host, int32_t port,
                    int32_t timeoutMs, int32_t flags) {
  Client* c = self(p);
  // Cleared first, so a refused second initialisation leaves the client unusable instead of
  // running on with its old settings. Success is 1 here and failure 0, unlike the other calls.
  c->initialized = false;
  if (!host || !*host || port < 1 || port > 65535 || flags < 0 || flags > 7) return 0;
  if (!c->curl) c->curl = curl_easy_init();
  if (!c->curl) return 0;
  c->owner = owner;
  c->host = host;
  c->port = port;
  c->timeoutMs = timeoutMs > 0 ? timeoutMs : 30000;
  c->flags = flags;
  c->caInfo = caFile();
  // A ticket or result file from the earlier set-up must not be asked of the new server.
  c->pending = false;
  c->resultName.clear();
  c->resultSession = -1;
  c->initialized = true;
  return 1;
}

int32_t cFinalize(IRLWWSClient* p) {
  Client* c = self(p);
  if (!c->initialized) return kMisuse;
  c->initialized = false;
  c->pending = false;
  c->resultName.clear();
  // The client object itself stays and can be initialised again, which then makes a new curl
  // handle.
  if (c->curl) {
    curl_easy_cleanup(c->curl);  // releases the connection
    c->curl = nullptr;
  }
  return kOk;
}

int32_t cLogin(IRLWWSClient* p, const char* name, const char* password, int32_t* session) {
  Client* c = self(p);
  if (session) *session = -1;
  if (!c->initialized) return kMisuse;
  // Refused before the password goes into a request: secure login without HTTPS answers 2 and
  // sends nothing.
  if ((c->flags & RLW_FLAG_SECURE_LOGIN) && !c->controlHttps()) return 2;
  const std::string body = "name=" + percentEncode(name ? name : "") +
                           "&password=" + percentEncode(password ? password : "");
  Reply r = c->control("login", {}, &body, "application/x-www-form-urlencoded");
  if (r.tlsFailed && (c->flags & RLW_FLAG_SECURE_LOGIN)) return 2;
  if (r.code == kOk) {
    int32_t id = -1;
    // Later calls need the session number, so a login without a readable one counts as a
    // connection failure and *session stays -1.
    if (!parseInt32(r.header("x-rlw-session"), &id)) return kConnection;
    if (session) *session = id;
  }
  return r.code;
}

// Two uses in one: with a request or a file name it starts a new execution, with both empty it
// polls for the pending answer of the last one.
int32_t cExecute(IRLWWSClient* p, int32_t session, const char* request, const char* fileName,
                 char** response, char** resultFile, int32_t* pending) {
  Client* c = self(p);
  if (response) *response = nullptr;
  if (resultFile) *resultFile = nullptr;
  if (pending) *pending = 0;
  if (!c->initialized) return kMisuse;
  const std::string req = request ? request : "";
  const std::string file = fileName ? fileName : "";
  Reply r;
  if (req.empty() && file.empty()) {
    if (!c->pending) return kMisuse;
    // The poll uses the session and ticket stored earlier; the session argument is ignored.
    r = c->control("execute", {{"session", std::to_string(c->pendingSession)}, {"ticket", c->ticket}});
  } else {
    // A new request gives up the old answer and result file even if it fails afterwards.
    c->pending = false;
    c->resultName.clear();
    c->resultSession = -1;
    std::vector<std::pair<std::string, std::string>> query{{"session", std::to_string(session)}};
    if (!file.empty()) query.emplace_back("file", file);
    r = c->control("execute", query, &req, "application/xml; charset=utf-8");
    c->pendingSession = session;
  }
  const bool isPending = r.code == kOk && r.header("x-rlw-pending") == "1";
  // A poll that found no answer (no connection, time-out) may be repeated.
  const bool keepWaiting = c->pending && req.empty() && file.empty() && r.code != kOk && r.code != 1;
  // Codes 0 and 1 end the old wait. After any other code on a poll, such as 3, pending and ticket
  // stay as they were, so the same poll can be sent again.
  if (!keepWaiting) {
    c->pending = isPending;
    c->ticket = isPending ? r.header("x-rlw-ticket") : std::string();
  }
  const std::string result = r.code == kOk ? percentDecode(r.header("x-rlw-result-file")) : std::string();
  if (!result.empty()) {
    // Kept together with its session, because cGetFile takes no session argument.
    c->resultName = result;
    c->resultSession = c->pendingSession;
  }
  // With code 3 the caller gets an empty string instead of a body that may be cut short.
  setOut(response, r.code == kConnection ? std::string() : r.body);
  setOut(resultFile, result);
  if (pending) *pending = isPending ? 1 : 0;
  return r.code;
}

int32_t cLogout(IRLWWSClient* p, int32_t session) {
  Client* c = self(p);
  if (!c->initialized) return kMisuse;
  return c->control("logout", {{"session", std::to_string(session)}}).code;
}

int32_t cVerify(IRLWWSClient* p, int32_t token) {
  Client* c = self(p);
  if (!c->initialized) return kMisuse;
  return c->control("verify", {{"token", std::to_string(token)}}).code;
}

int32_t cPostFile(IRLWWSClient* p, int32_t session, const char* localFile, int32_t port,
                  char** message) {
  Client* c = self(p);
  if (message) *message = nullptr;
  if (!c->initialized) return kMisuse;
  const std::string path = localFile ? localFile : "";
  CallState state;
  state.transferKind = 1;
  state.uploadFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (state.uploadFd < 0) {
    setOut(message, "Unable to open the file " + path + ": " + std::strerror(errno));
    return kConnection;
  }
  struct stat st{};
  // A folder can be opened for reading too, and a pipe has no size to announce, so neither is
  // accepted.
  if (::fstat(state.uploadFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(state.uploadFd);
    setOut(message, "Not a regular file: " + path);
    return kConnection;
  }
  // Has to come before call, which reads it as the length of the request body.
  c->transferSize.store(int64_t(st.st_size));
  Reply r = c->call("PUT", c->filesHttps(), port, "file",
                    {{"session", std::to_string(session)}, {"name", plainName(path)}}, nullptr,
                    "application/octet-stream", state);
  ::close(state.uploadFd);
  // An empty file gives curl no total and so no progress; this reports 1.0 for it as well.
  if (r.code == kOk) c->report(state, 1.0f);
  setOut(message, r.code == kOk ? std::string() : r.body);
  return r.code;
}

int32_t cGetFile(IRLWWSClient* p, const char* localFile, int32_t port, char** message) {
  Client* c = self(p);
  if (message) *message = nullptr;
  if (!c->initialized || c->resultName.empty()) return kMisuse;
  const std::string target = localFile ? localFile : "";
  // The body goes to a neighbouring file that is renamed only when all went well, so a failure
  // leaves an existing target alone and a success replaces it in one step.
  const std::string part = target + ".part";
  CallState state;
  state.transferKind = 2;
  state.downloadFd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (state.downloadFd < 0) {
    setOut(message, "Unable to create the file " + part + ": " + std::strerror(errno));
    return kConnection;
  }
  c->transferSize.store(0);
  Reply r = c->call("GET", c->filesHttps(), port, "file",
                    {{"session", std::to_string(c->resultSession)}, {"name", c->resultName}},
                    nullptr, nullptr, state);
  // Done before the rename, so the target name is not given to data that is still only in memory.
  const bool synced = ::fsync(state.downloadFd) == 0;
  ::close(state.downloadFd);
  // An empty body never reaches onBody with data, so bodyDecided can stay false and the empty file
  // is accepted. A body that was kept in memory is refused, because the part file lacks it.
  if (r.code == kOk && (!state.bodyToFile && state.bodyDecided)) r.code = kConnection;
  if (r.code == kOk && (!synced || ::rename(part.c_str(), target.c_str()) != 0)) {
    r.code = kConnection;
    r.body = "Unable to write the file " + target + ": " + std::strerror(errno);
  }
  // After a successful rename the part name is gone, so only failures have something to remove.
  if (r.code != kOk) ::unlink(part.c_str());
  if (r.code == kOk) c->report(state, 1.0f);
  setOut(message, r.code == kOk ? std::string() : r.body);
  return r.code;
}

int64_t cGetTransferSize(IRLWWSClient* p) {
  return self(p)->transferSize.load();
}

// Takes its own port, so one can be tried without changing the stored port; the scheme follows the
// flag for control calls.
int32_t cPing(IRLWWSClient* p, int32_t session, int32_t port, char** message) {
  Client* c = self(p);
  if (message) *message = nullptr;
  if (!c->initialized) return kMisuse;
  CallState state;
  Reply r = c->call("POST", c->controlHttps(), port, "ping", {{"session", std::to_string(session)}},
                    nullptr, nullptr, state);
  setOut(message, r.code == kOk ? std::string() : r.body);
  return r.code;
}

// The entries are set by position, so their order must match the members of IRLWWSClientVtbl.
const IRLWWSClientVtbl kVtbl = {
    cQueryInterface, cAddRef,   cRelease, cInitialize, cFinalize,        cLogin, cExecute,
    cLogout,         cVerify,   cPostFile, cGetFile,   cGetTransferSize, cPing,
};

}  // namespace

extern "C" {

int32_t GetNewClient(IRLWWSClient** client) {
  if (!client) return kMisuse;
  *client = nullptr;
  globalInit();
  // With nothrow, a lack of memory comes back as a code and no bad_alloc crosses the C interface.
  Client* c = new (std::nothrow) Client;
  if (!c) return kConnection;
  c->handle.iface.lpVtbl = &kVtbl;
  c->handle.impl = c;
  *client = &c->handle.iface;
  return kOk;
}

// Other kinds are accepted and ignored; a null proc turns the progress reports off.
int32_t SetClientCallback(int32_t kind, RLWProgressProc proc) {
  if (kind == RLW_CALLBACK_PROGRESS) g_progress.store(proc);
  return kOk;
}

// The extra zeroed byte terminates a text that fills all of size, and makes a size of 0 ask for a
// real block.
void* GlobalAllocPVar(int32_t size) {
  if (size < 0) return nullptr;
  return std::calloc(size_t(size) + 1, 1);
}

void GlobalFreePVar(void* block) {
  std::free(block);
}

int32_t CreateServer(void) { return -1; }
int32_t SetServer(void) { return -1; }
int32_t SetServerPort(void) { return -1; }
int32_t SetServerSSLPort(void) { return -1; }
int32_t DestroyServer(void) { return -1; }
int32_t SetServerCallback(void) { return -1; }
int32_t SetTempFolder(void) { return -1; }
int32_t GenerateToken(void) { return -1; }
int32_t ExtendedVerify(void) { return -1; }
int32_t ExtendedLogout(void) { return -1; }

}  // extern "C"
