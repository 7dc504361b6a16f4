#include "foundation/HVKSystem.h"

#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKStringList.h"
#include "foundation/Headers.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

QString systemText(int error) {
  return QString::fromStdString(std::system_category().message(error));
}

// ---- names and addresses ----

QString rawHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return QString::fromLocal8Bit(name);
}

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// Resolver results as numeric text, each address once, in the resolver's order.
QStringList resolve(const QString& host, int family, int socketType, int protocol) {
  QStringList out;
  const QByteArray name = host.toUtf8();
  if (name.isEmpty()) return out;
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = socketType;
  hints.ai_protocol = protocol;
  addrinfo* raw = nullptr;
  if (getaddrinfo(name.constData(), nullptr, &hints, &raw) != 0 || !raw) return out;
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  for (const addrinfo* a = raw; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    char text[NI_MAXHOST] = {};
    if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    const QString address = QString::fromLatin1(text);
    if (!out.contains(address)) out.append(address);
  }
  return out;
}

QStringList resolveIPv4(const QString& host) { return resolve(host, AF_INET, SOCK_STREAM, 0); }

bool parseDottedIPv4(const QString& text, in_addr& address) {
  const QByteArray bytes = text.toLatin1();
  return !text.isEmpty() && inet_pton(AF_INET, bytes.constData(), &address) == 1;
}

bool isLoopbackIPv4(const QString& text) {
  in_addr a{};
  return parseDottedIPv4(text, a) && (ntohl(a.s_addr) >> 24) == 127;
}

// First IPv4 address of an interface that is up and not loopback; "" when none.
QString firstInterfaceIPv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  QString found;
  for (const ifaddrs* i = list; i && found.isEmpty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = QString::fromLatin1(text);
  }
  freeifaddrs(list);
  return found;
}

// ---- processes ----

QByteArray nativeText(const QString& text) { return QFile::encodeName(text); }

// Starts program with the arguments as its argument vector; raises the system's text.
pid_t spawnProgram(const QByteArray& program, const QList<QByteArray>& arguments) {
  std::vector<char*> argv;
  QList<QByteArray> holder;
  holder.reserve(arguments.size() + 1);
  holder.append(program);
  holder.append(arguments);
  for (QByteArray& a : holder) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (int e = posix_spawnattr_init(&attr)) throw Exception(systemText(e));
  // The child starts with no blocked signals and default SIGPIPE, whatever this thread has.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int e = posix_spawnp(&pid, program.constData(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (e != 0) throw Exception(systemText(e));
  return pid;
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A child nobody waits for any more is reaped by a thread of its own when it ends, so it
// never stays a zombie.
void reapLater(pid_t pid) {
  auto reap = [pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child is left to the end of the program.
  }
}

// Waits for the child; timeoutMs < 0 waits without limit. Returns its exit code, or
// kProcessStillActive (the child then goes to the reaper).
int waitForChild(pid_t pid, int64_t timeoutMs) {
  int status = 0;
  if (timeoutMs < 0) {
    while (true) {
      const pid_t r = waitpid(pid, &status, 0);
      if (r == pid) return exitCodeOf(status);
      if (r < 0 && errno != EINTR) return -1;
    }
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // A process descriptor lets poll wake at the child's end; without one, look every 10 ms.
  const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  int result = kProcessStillActive;
  while (true) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result = exitCodeOf(status);
      break;
    }
    if (r < 0 && errno != EINTR) {
      result = -1;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      reapLater(pid);
      break;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, int(std::min<int64_t>(left, INT_MAX)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 10)));
    }
  }
  if (pidfd >= 0) close(pidfd);
  return result;
}

int64_t timeoutMilliseconds(int timeoutSeconds) {
  return timeoutSeconds > 0 ? int64_t(timeoutSeconds) * 1000 : -1;
}

// A parameter text that the quoted split turns back into exactly this one argument.
QString quotedArgument(const QString& text) {
  QString inner = text;
  inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + inner + QLatin1Char('"');
}

// ---- connect test ----

struct SocketCloser {
  int fd;
  ~SocketCloser() {
    if (fd >= 0) close(fd);
  }
};

// Connects fd and waits for the result at most timeoutMs (< 0: without limit).
bool connectWithin(int fd, const sockaddr_in& target, int64_t timeoutMs) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
  while (true) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      wait = int(std::min<int64_t>(left, INT_MAX));
    }
    pollfd p{fd, POLLOUT, 0};
    const int r = poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

// ---- checksum ----

// Reads up to size bytes, fewer only at the end of the file; -1 on a read failure.
qint64 readBlock(QFile& file, char* data, qint64 size) {
  qint64 done = 0;
  while (done < size) {
    const qint64 n = file.read(data + done, size - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}
}  // namespace

// ---- folders and names ----

QString HVKGetTempPath() { return QDir::tempPath() + QLatin1Char('/'); }

QString HVKGetSpecialFolder(int csidl) {
  switch (csidl) {
    case CSIDL_LOCAL_APPDATA:
      return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    case CSIDL_APPDATA:
      return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    case CSIDL_PERSONAL:
      return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case CSIDL_DESKTOPDIRECTORY:
      return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    default:
      return {};
  }
}

QString HVKCreateGUID() { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); }

QString HVKGetComputerName() {
  const QString name = rawHostName();
  return name.section(QLatin1Char('.'), 0, 0).left(15);
}

bool HVKGetCurrentUser(QString& user, QString& domain) {
  user.clear();
  domain.clear();
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  int e = 0;
  while ((e = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (e != 0 || !found || !found->pw_name) return false;
  user = QString::fromLocal8Bit(found->pw_name).trimmed();
  // As for a local account, the domain is the computer.
  domain = HVKGetComputerName().trimmed();
  return true;
}

// ---- network ----

QString HVKGetLocalIP() {
  const QStringList resolved = resolveIPv4(rawHostName());
  if (resolved.isEmpty()) return {};
  // Debian maps the host name to 127.0.1.1; peers need an address that reaches us.
  if (std::all_of(resolved.begin(), resolved.end(), isLoopbackIPv4)) {
    const QString external = firstInterfaceIPv4();
    if (!external.isEmpty()) return external;
  }
  return resolved.first();
}

QString HVKGetHostIP(const QString& host) {
  if (host == QLatin1String("127.0.0.1") || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    return HVKGetLocalIP();
  const QStringList addresses = resolveIPv4(host);
  if (addresses.isEmpty()) return {};
  return addresses.size() == 1 ? addresses.first() : host;
}

void HVKGetHostAddresses(const QString& host, int family, int protocol, QStringList& list,
                         bool legacy) {
  list.clear();
  if (legacy) {
    in_addr a{};
    if (parseDottedIPv4(host, a))
      list.append(host);
    else
      list = resolveIPv4(host);
  } else {
    int socketType = 0;
    int ipProtocol = 0;
    if (protocol == 0) {
      socketType = SOCK_STREAM;
      ipProtocol = IPPROTO_TCP;
    } else if (protocol == 1) {
      socketType = SOCK_DGRAM;
      ipProtocol = IPPROTO_UDP;
    }
    const int wanted = family == 1 ? AF_INET : family == 2 ? AF_INET6 : AF_UNSPEC;
    list = resolve(host, wanted, socketType, ipProtocol);
  }
  if (list.isEmpty()) list.append(QStringLiteral("0.0.0.0"));
}

void HVKGetHostAddress(const QString& host, int family, int protocol, QString& address,
                       bool legacy) {
  QStringList list;
  HVKGetHostAddresses(host, family, protocol, list, legacy);
  address = list.first();
}

bool HVKTestConnection(const QString& address, int port, int timeoutSeconds) {
  in_addr target{};
  // On Linux 0.0.0.0 reaches this machine: an unresolved server would look reachable.
  if (!parseDottedIPv4(address, target) || target.s_addr == htonl(INADDR_ANY)) return false;
  if (port <= 0 || port > 65535) return false;
  SocketCloser socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (socket.fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr = target;
  const int64_t timeoutMs = timeoutSeconds < 1 ? -1 : int64_t(timeoutSeconds) * 1000;
  if (!connectWithin(socket.fd, to, timeoutMs)) return false;
  shutdown(socket.fd, SHUT_WR);
  return true;
}

// ---- command line ----

bool HVKGetCmdLineSwitchValue(const QString& name, QString& value, const QString& switchChars,
                              const QString& separators) {
  return HVKGetCmdLineSwitchValue(ProgramArguments(), name, value, switchChars, separators);
}

bool HVKGetCmdLineSwitchValue(const QStringList& arguments, const QString& name, QString& value,
                              const QString& switchChars, const QString& separators) {
  value.clear();
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& p = arguments[i];
    qsizetype start = 0;
    if (!switchChars.isEmpty()) {
      if (p.isEmpty() || !switchChars.contains(p[0])) continue;
      start = 1;
    }
    if (p.size() < start + name.size() ||
        QStringView(p).mid(start, name.size()).compare(name, Qt::CaseInsensitive) != 0)
      continue;
    const qsizetype after = start + name.size();
    if (!separators.isEmpty()) {
      if (p.size() <= after || !separators.contains(p[after])) continue;
      value = p.mid(after + 1);
      return true;
    }
    if (i + 1 >= arguments.size()) continue;
    value = arguments[i + 1];
    return true;
  }
  return false;
}

// ---- processes and documents ----

int HVKRunProcess(const QString& command, bool wait, int timeoutSeconds,
                  const QString& parameters, bool /*show: no windows to show or hide here*/) {
  QString program = command;
  if (program.size() >= 2 && program.startsWith(QLatin1Char('"')) && program.endsWith(QLatin1Char('"')))
    program = program.mid(1, program.size() - 2);
  THVKStringList fields;
  fields.SplitQuoted(parameters, QLatin1Char(' '));
  QList<QByteArray> arguments;
  for (const QString& f : fields) arguments.append(nativeText(f));
  const pid_t pid = spawnProgram(nativeText(program), arguments);
  if (!wait) {
    reapLater(pid);
    return 0;
  }
  return waitForChild(pid, timeoutMilliseconds(timeoutSeconds));
}

void HVKShellExecute(const QString& document, bool wait, int timeoutSeconds,
                     std::function<void(const QString&)> onFailure) {
  const QString prefix = QStringLiteral("HVKShellExecute : ");
  const QString noApplication =
      QStringLiteral("Unable to find dedicated application for file ") + document;
  WithPrefix(prefix, [&] {
    const QByteArray path = nativeText(document);
    struct stat info {};
    if (stat(path.constData(), &info) != 0) throw Exception(systemText(errno));
    pid_t pid = -1;
    try {
      pid = spawnProgram(QByteArrayLiteral("xdg-open"), {path});
    } catch (...) {
      throw Exception(noApplication);
    }
    if (wait) {
      // The opener's code says whether an application was found.
      const int code = waitForChild(pid, timeoutMilliseconds(timeoutSeconds));
      if (code != 0 && code != kProcessStillActive) throw Exception(noApplication);
      return;
    }
    // Without wait the caller (a window) goes on at once: an opener that waits for the
    // viewer would hold it. Its end is awaited aside and a failure reported from there.
    const QString message = prefix + noApplication;
    auto report = [pid, message, onFailure = std::move(onFailure)] {
      int status = 0;
      pid_t r;
      while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (r != pid || exitCodeOf(status) == 0) return;
      try {
        if (onFailure)
          onFailure(message);
        else
          WriteError(message);
      } catch (...) {
      }
    };
    try {
      std::thread(std::move(report)).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the opener is left to the end of the program, unreported.
    }
  });
}

void HVKOpenURL(const QString& address) {
  HVKRunProcess(QStringLiteral("xdg-open"), false, 0, quotedArgument(address), true);
}

int HVKGetWindowsVersion() { return wvUnknown; }

// ---- checksums ----

uint32_t HVKCRC32(const void* bytes, int64_t count) {
  // zlib gives 0 for a null buffer whatever the start value, so no bytes never reach it.
  if (!bytes || count <= 0) return 0;
  return ~uint32_t(crc32_z(0xFFFFFFFFul, static_cast<const Bytef*>(bytes), size_t(count)));
}

QString HVKGetFileChecksum(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("-1");
  uint32_t sum = 0xFFFFFFFFu;
  char block[4096];
  while (true) {
    const qint64 n = readBlock(f, block, sizeof block);
    if (n < 0) return QStringLiteral("-1");
    if (n == 0) break;
    sum ^= HVKCRC32(block, n);
    if (n < qint64(sizeof block)) break;
  }
  return QString::number(int32_t(sum));
}
