/*
 * Keeps scanner option values in one INI file, grouped by device key, and moves them between that
 * file, a byte form and an open device. Save turns name and value pairs into bytes with Serialize
 * and stores them in the group that GroupOf names; Load finds that group again and reads it
 * through Parse, and ApplyStored hands the result to Apply. The folder and the log hook are shared
 * between threads behind one mutex, which is not held while SANE is asked for anything.
 */
#include "platform/sane/SaneDeviceSettings.h"

#include "platform/sane/SaneDevice.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QUrl>

namespace {

// Function-local statics are built on first use, so a call made during another file's static
// initialisation still finds them ready.
QMutex& StoreLock() {
  static QMutex lock;
  return lock;
}
QString& StoreFolder() {
  static QString folder;
  return folder;
}

std::function<void(const QString&)>& LogHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

constexpr char kMagic[] = "QPSANE 1\n";
constexpr qsizetype kMaxBytes = 1 << 20;

// The key test/Noname/frontend-tester becomes test%2FNoname%2Ffrontend-tester, which is plain
// ASCII, so fromLatin1 loses nothing.
QString GroupOf(const QByteArray& deviceName) {
  // One group per device; QSettings would take "/" in a key as nesting.
  return QString::fromLatin1(SaneDeviceSettings::KeyOf(deviceName).toUtf8().toPercentEncoding());
}

}  // namespace

namespace SaneDeviceSettings {

void SetLog(std::function<void(const QString&)> log) {
  QMutexLocker guard(&StoreLock());
  LogHook() = std::move(log);
}

void SetFolder(const QString& folder) {
  QMutexLocker guard(&StoreLock());
  StoreFolder() = folder;
}

QString Folder() {
  QMutexLocker guard(&StoreLock());
  return StoreFolder();
}

QString FileName() {
  const QString folder = Folder();
  if (folder.isEmpty()) return {};
  return QDir(folder).filePath(QStringLiteral("ScannerSettings.ini"));
}

QString KeyOf(const QByteArray& deviceName) {
  // For test:0 the backend is test; a name without a colon is taken whole.
  const qsizetype colon = deviceName.indexOf(':');
  const QString backend = QString::fromUtf8(colon < 0 ? deviceName : deviceName.left(colon));
  auto context = SaneContext::Acquire();
  for (const SaneDeviceInfo& d : context->Devices())
    if (d.Name == deviceName)
      return backend + '/' + QString::fromUtf8(d.Vendor) + '/' + QString::fromUtf8(d.Model);
  // A device absent from the list gets a key from its full name, such as test/test:0.
  return backend + '/' + QString::fromUtf8(deviceName);
}

SaneOptionValues Load(const QByteArray& deviceName) {
  // FileName locks the same non-recursive mutex through Folder, so it has to run before the guard
  // below.
  const QString file = FileName();
  if (file.isEmpty()) return {};
  const QString group = GroupOf(deviceName);  // asks SANE's device list: outside the lock
  QMutexLocker guard(&StoreLock());
  QSettings store(file, QSettings::IniFormat);
  SaneOptionValues values;
  // A device with no entry yields empty bytes; Parse refuses them and values stays empty.
  Parse(store.value(group + QStringLiteral("/Values")).toByteArray(), &values);
  return values;
}

void Save(const QByteArray& deviceName, const SaneOptionValues& values) {
  const QString file = FileName();
  if (file.isEmpty()) return;
  QDir().mkpath(QFileInfo(file).absolutePath());
  const QString group = GroupOf(deviceName);
  QMutexLocker guard(&StoreLock());
  QSettings store(file, QSettings::IniFormat);
  store.setValue(group + QStringLiteral("/Values"), Serialize(values));
  store.sync();
  if (store.status() != QSettings::NoError)
    qWarning("The scanner settings could not be written to %s", qPrintable(file));
}

SaneOptionValues Current(const SaneDevice& device) {
  SaneOptionValues values;
  for (const SaneOptionInfo& o : device.Options()) {
    if (!o.Active() || !o.HoldsSetting()) continue;
    QByteArray text;
    if (device.OptionValueText(o.Index, &text) == SANE_STATUS_GOOD) values.append({o.Name, text});
  }
  return values;
}

int Apply(SaneDevice& device, const SaneOptionValues& values) {
  SaneOptionValues pending = values;
  int applied = 0;
  // Twice: a value may need an option set after it (a mode that makes it active).
  for (int pass = 0; pass < 2 && !pending.isEmpty(); ++pass) {
    SaneOptionValues refused;
    QList<SANE_Status> reasons;
    for (const auto& [name, value] : pending) {
      const int index = device.OptionIndex(name);
      // Option 0 of a SANE device holds the option count, so only indexes above it are set.
      SANE_Status s = index > 0 ? device.SetOptionValueText(index, value) : SANE_STATUS_UNSUPPORTED;
      if (s == SANE_STATUS_GOOD) {
        ++applied;
      } else {
        refused.append({name, value});
        reasons.append(s);
      }
    }
    if (pass == 1) {
      std::function<void(const QString&)> log;
      {
        QMutexLocker guard(&StoreLock());
        // The hook is copied under the lock and called after it, so a hook that calls SetLog does
        // not deadlock.
        log = LogHook();
      }
      for (qsizetype i = 0; i < refused.size(); ++i) {
        const QString line = QStringLiteral("Scanner setting %1=%2 of %3 dropped: %4")
                                 .arg(QString::fromUtf8(refused[i].first), QString::fromUtf8(refused[i].second),
                                      QString::fromUtf8(device.Name()), QString::fromUtf8(sane_strstatus(reasons[i])));
        if (log) log(line);
        else qWarning("%s", qPrintable(line));
      }
    }
    pending = refused;
  }
  return applied;
}

int ApplyStored(SaneDevice& device) {
  const SaneOptionValues values = Load(device.Name());
  return values.isEmpty() ? 0 : Apply(device, values);
}

QByteArray Serialize(const SaneOptionValues& values) {
  QByteArray bytes(kMagic);
  // Percent-encoding turns "=" and line breaks inside a name or value into %3D and %0A, so the
  // separators stay unambiguous.
  for (const auto& [name, value] : values)
    bytes += name.toPercentEncoding() + '=' + value.toPercentEncoding() + '\n';
  return bytes;
}

bool Parse(const QByteArray& bytes, SaneOptionValues* values) {
  if (bytes.size() > kMaxBytes || !bytes.startsWith(kMagic)) return false;
  SaneOptionValues parsed;
  // sizeof counts the closing NUL: 10 - 1 = 9 bytes of header are skipped. A header alone parses
  // as an empty list.
  const QList<QByteArray> lines = bytes.mid(qsizetype(sizeof kMagic) - 1).split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    if (line.isEmpty()) {
      if (i + 1 == lines.size()) break;  // the end of the last line
      return false;
    }
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0) return false;
    parsed.append({QByteArray::fromPercentEncoding(line.left(eq)), QByteArray::fromPercentEncoding(line.mid(eq + 1))});
  }
  *values = parsed;
  return true;
}

}  // namespace SaneDeviceSettings
