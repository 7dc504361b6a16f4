/*
 * Holds the chosen source and the scan settings, copies them to the scan thread when a run starts,
 * and turns each bitmap that comes back into a numbered BMP file. TWAIN names containing "WIA" are
 * hidden from the list shown, so GetTwainDevices counts them and SetSourceIndex uses that count to
 * turn a list position into a source position; the list has to be filled before a position is
 * chosen. Pages are written on the scan thread, and only the viewer and the callbacks are reached
 * through Synchronize.
 */
#include "acquisition/ScanEngineV5.h"

#include "acquisition/ThumbsViewer.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKStrings.h"
#include "foundation/Synchronize.h"
#include "platform/imaging/BmpCodec.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/CodecSupport.h"
#include "platform/sane/SaneContext.h"
#include "platform/twain/TwainDsm.h"
#include "platform/wia/WiaDeviceManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <unistd.h>

// Maps a paper row to a TWAIN code, which also indexes TwainPaperNames. Code 8 has no name and is
// left out, so from row 8 on the two differ: row 8 is code 9, row 12 is code 13.
const int TwainPaperCodes[kPaperRows] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13};

// Indexed by TWAIN code, so the order is fixed and the empty entry at 8 must stay to keep the
// later names in place.
const char* const TwainPaperNames[54] = {
    "(None)", "ISO A4 21 x 29,7 cm", "ISO B5 17,6 x 25 cm", "US Letter - 21,6 x 27,9 cm",
    "US Legal - 21,6 x 35,6 cm", "ISO A5 18,4 x 21 cm", "ISO B4", "ISO B6 12,5 x 17,6", "",
    "US Declaration - 14 x 21,6 cm", "US Executive - 18,4 x 26,7 cm", "ISO A3", "ISO B3", "ISO A6",
    "ISO C4", "ISO C5", "ISO C6", "4A0", "2A0", "ISO A0", "ISO A1", "ISO A2", "ISO A7", "ISO A8",
    "ISO A9", "ISO A10", "ISO B0", "ISO B1", "ISO B2", "ISO B5", "ISO B7", "ISO B8", "ISO B9",
    "ISO B10", "JIS B0", "JIS B1", "JIS B2", "JIS B3", "JIS B4", "JIS B6", "JIS B7", "JIS B8",
    "JIS B9", "JIS B10", "ISO C0", "ISO C1", "ISO C2", "ISO C3", "ISO C7", "ISO C8", "ISO C9",
    "ISO C10", "US Declaration  - 14 x 21,6 cm", "BusinessCard"};

const TWiaPaperRow WiaPaperTable[kPaperRows] = {
    {"None", 0, 0},
    {"Letter 21,6 x 27,9", 8500, 11000},
    {"BusinessCard", 3500, 2100},
    {"A2 42 \u00d7 59,4", 16500, 23300},
    {"A3 29,7 \u00d7 42", 11600, 16500},
    {"A4 21 x 29,7 cm", 8200, 11600},
    {"A5 18,4 x 21 cm", 5800, 8200},
    {"A6 10,5 \u00d7 14,8", 4100, 5800},
    {"B2 50 \u00d7 70,7", 19600, 27800},
    {"B3 35,3 \u00d7 50", 13800, 19600},
    {"B4 25 \u00d7 35,3", 9800, 13800},
    {"B5 17,6 \u00d7 25", 6900, 9800},
    {"B6 12,5 x 17,6", 4900, 6900},
};

// The sizes follow the row order of TwainPaperCodes, and both must change together. Row 3, for
// instance, is code 3, US Letter, and gives 8500 x 11000.
bool WiaPaperSizeOfRow(int row, int* width, int* height) {
  // The paper each row's name says, so both interfaces scan the same sheet.
  static const int sizes[kPaperRows][2] = {
      {0, 0},        {8200, 11600}, {6900, 9800},   {8500, 11000}, {8500, 14000},
      {5800, 8200},  {9800, 13800}, {4900, 6900},   {5500, 8500},  {7250, 10500},
      {11600, 16500}, {13800, 19600}, {4100, 5800}};
  // On false, width and height are left as the caller set them.
  if (row < 1 || row >= kPaperRows) return false;
  *width = sizes[row][0];
  *height = sizes[row][1];
  return true;
}

namespace {

// Writes a page file under a temporary name in the same folder, then renames it over the
// final name, so the strip never sees half a page. No sync to disk: a page file lives only
// as long as the batch.
void WritePageFile(const QString& name, const std::function<void(ByteStream&)>& write) {
  const QString temporary = name + QStringLiteral(".part");
  try {
    FileByteStream stream(temporary, FileByteStream::Mode::Create);
    write(stream);
    // The flush is checked before the rename, so a write that fails late, on a full disk for
    // example, cannot replace an existing page file.
    if (!stream.Flush()) throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(temporary, stream.ErrorString()));
    stream.Close();
  } catch (const std::runtime_error& e) {
    // The stream has already been destroyed by unwinding when a handler runs, so the partial file
    // is no longer open as it is removed.
    QFile::remove(temporary);
    throw Exception(QString::fromUtf8(e.what()));
  } catch (...) {
    QFile::remove(temporary);
    throw;
  }
  if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(name).constData()) != 0) {
    // Saved at once, because removing the temporary file may overwrite errno before the message is
    // built.
    const int error = errno;
    QFile::remove(temporary);
    throw Exception(QStringLiteral("Cannot rename \"%1\": %2").arg(temporary, QString::fromLocal8Bit(strerror(error))));
  }
}

}  // namespace

// There are 2.54 cm to the inch: 300 dpi gives 11811.02, stored as 11811, and 200 dpi gives 7874.
int64_t PageFilePixelsPerMetre(double dpi) { return CodecSupport::RoundHalfEven(dpi * 100.0 / 2.54); }

namespace {
bool SaneInUse() { return TwainDsm::SaneSourcesUsed() || WiaDeviceManager::SaneDevicesUsed(); }
}  // namespace

void StartDeviceDiscovery() {
  if (SaneInUse()) SaneContext::StartDiscovery();
}

bool DeviceListsReady() { return !SaneInUse() || SaneContext::DevicesRead(); }

void WhenDeviceListsReady(std::function<void()> fn) {
  if (!SaneInUse()) {
    // Without SANE, fn has finished by the time this call returns, on the caller's own thread.
    fn();
    return;
  }
  SaneContext::WhenDevicesRead(std::move(fn));
}

void EndDeviceDiscovery() { SaneContext::EndDiscovery(); }

void TScanEngineV5::ReadSources() {
  if (sourcesRead_) return;
  TwainCount = MIO->TwainParams()->GetSourceCount();
  twainNames_.clear();
  for (int i = 0; i < TwainCount; ++i) twainNames_.append(MIO->TwainParams()->GetSourceName(i));
  // Set last, so a listing that throws is read again by the next call; clearing the names above
  // keeps that second read from doubling them.
  sourcesRead_ = true;
}

TScanEngineV5::TScanEngineV5() {
  try {
    // Serves the device lists here; the scan thread acquires through an object of its own.
    MIO = std::make_unique<TImageEnMIO>();
    // The window must not wait for SANE's listing: read later when it is not there yet.
    if (DeviceListsReady()) ReadSources();
    PaperSize = 1;
    PageCounter = 0;
    SkippedTwainNames = 0;
    ScanThread = std::make_unique<TScanThread>();
    // The callbacks are in place before start(), because the thread uses them without taking a
    // lock.
    ScanThread->OnPage = [this](TImageEnMIO* source, TIEBitmap* bitmap, bool& handled) {
      ImageAcquired(source, bitmap, handled);
    };
    ScanThread->OnFinish = [this](TScanThread*) { ScanFinished(); };
    ScanThread->OnScanError = [this](const QString& text) { ScanError(text); };
    ScanThread->start();
  } catch (const std::exception& e) {
    throw PrefixedException(QStringLiteral("[TscanEngineV5.create] : "), e);
  }
}

TScanEngineV5::~TScanEngineV5() {
  try {
    // Nothing reaches the strip or the workspace once the engine goes.
    Viewer = nullptr;
    OnAcquireImage = nullptr;
    OnScanFinish = nullptr;
    OnScanError = nullptr;
    if (ScanThread) {
      // The stop request keeps the thread from taking another run, and StopAcquire then cancels
      // the one in progress. Both are needed for the wait below to end soon.
      ScanThread->RequestStop();
      ScanThread->StopAcquire();
      // The thread may wait in a hand-over to this thread: keep the hand-overs running.
      if (QCoreApplication::instance() && IsGuiThread())
        PumpEventsUntil([this] { return ScanThread->isFinished(); });
      else
        ScanThread->wait();
      ScanThread.reset();
    }
    MIO.reset();
  } catch (...) {
  }
}

void TScanEngineV5::GetTwainDevices(QStringList& list) {
  try {
    ReadSources();
    int skipped = 0;
    for (int i = 0; i < TwainCount; ++i) {
      const QString name = MIO->TwainParams()->GetSourceName(i);
      // SetSourceIndex applies the same case-sensitive test. If the two differed, list positions
      // would point at the wrong sources.
      if (name.contains(QLatin1String("WIA"), Qt::CaseSensitive))
        ++skipped;
      else
        list.append(name);
    }
    // Stored only after the whole loop, so an exception on the way leaves the previous count in
    // force.
    SkippedTwainNames = skipped;
  } catch (const std::exception& e) {
    throw PrefixedException(QStringLiteral("[TScanEngineV5.GetDevices] : "), e);
  }
}

void TScanEngineV5::GetWiaDevices(QStringList& list) {
  try {
    TIEWia* wia = MIO->GetWiaParams();
    const int count = wia->GetDeviceCount();
    for (int i = 0; i < count; ++i)
      if (const TIEWiaDeviceInfo* info = wia->GetDeviceInfo(i)) list.append(info->Name);
  } catch (const std::exception& e) {
    throw PrefixedException(QStringLiteral("[TScanEngineV5.GetDevices] : "), e);
  }
}

// Takes a position in the TWAIN list followed by the WIA list. With TWAIN sources "A", "WIA-B",
// "C" and one name skipped, two are listed: index 1 selects TWAIN source 2 ("C") and index 2
// selects WIA device 0.
bool TScanEngineV5::SetSourceIndex(int index) {
  if (index < 0) return false;
  ReadSources();
  const int listed = TwainCount - SkippedTwainNames;
  if (index < listed) {
    // The listed position among the names without "WIA".
    int position = -1;
    for (int i = 0; i < TwainCount; ++i) {
      if (twainNames_.value(i).contains(QLatin1String("WIA"), Qt::CaseSensitive)) continue;
      if (++position == index) {
        TwainSelected = true;
        SourceIndex = i;
        return true;
      }
    }
    // Reached when the skipped count does not match the names, for example before GetTwainDevices
    // has run. The selection stays unchanged.
    return false;
  }
  TwainSelected = false;
  // Not checked against the number of WIA devices; a position that cannot be selected is reported
  // by the scan thread when the run starts.
  SourceIndex = index - listed;
  return true;
}

bool TScanEngineV5::SetSource(const QString& name) {
  try {
    if (name.trimmed().isEmpty()) throw Exception(QStringLiteral("Scanner name is empty"));
    ReadSources();
    // TWAIN is searched first, so a name present on both sides selects the TWAIN source. Names
    // containing "WIA" are matched here too, although the list hides them.
    for (int i = 0; i < TwainCount; ++i)
      if (SameText(MIO->TwainParams()->GetSourceName(i), name)) {
        TwainSelected = true;
        SourceIndex = i;
        return true;
      }
    TIEWia* wia = MIO->GetWiaParams();
    const int count = wia->GetDeviceCount();
    for (int i = 0; i < count; ++i) {
      const TIEWiaDeviceInfo* info = wia->GetDeviceInfo(i);
      if (info && SameText(info->Name, name)) {
        TwainSelected = false;
        SourceIndex = i;
        return true;
      }
    }
    return false;
  } catch (const std::exception& e) {
    throw Exception(QStringLiteral("[TScanEngineV5.SetSource(%1)] : %2").arg(name, ExceptionMessage(e)));
  }
}

void TScanEngineV5::SetScanDirectory(const QString& folder) {
  ScanFolder = folder;
  // ImageAcquired joins folder and file name directly, so the slash has to be there. An empty
  // folder stays empty and does not turn into the root.
  if (!ScanFolder.isEmpty() && !ScanFolder.endsWith('/')) ScanFolder += '/';
  if (Viewer) Viewer->ScanFolder = ScanFolder;
}

// The argument changes nothing: both interfaces show the same names, since WiaPaperSizeOfRow goes
// by the same rows.
QStringList* TScanEngineV5::GetPaperSizeList(bool) {
  auto* list = new QStringList();
  for (int code : TwainPaperCodes) list->append(QString::fromUtf8(TwainPaperNames[code]));
  return list;
}

void TScanEngineV5::Scan() {
  try {
    // A run in progress keeps its settings and its page order.
    if (ScanThread->Running()) return;
    // The scan thread reads the source names: read here, on this thread.
    ReadSources();
    // Only the count of the run restarts. PageCounter goes on, so a second run does not reuse the
    // file names of the first.
    RunPageCount = 0;
    if (SourceIndex < 0) {
      if (OnScanError) OnScanError(this, QStringLiteral("1"));
      return;
    }
    ScanThread->setPriority(QThread::TimeCriticalPriority);
    // These are plain fields that the thread reads once RunSignal has woken it, so all of them
    // must be written before that call.
    ScanThread->TwainSelected = TwainSelected;
    ScanThread->ColorMode = ColorMode;
    ScanThread->XDpi = XDpi;
    ScanThread->YDpi = YDpi;
    ScanThread->Duplex = Duplex;
    ScanThread->SourceIndex = SourceIndex;
    const int row = PaperSize >= 0 && PaperSize < kPaperRows ? PaperSize : 0;
    // Paper has two meanings: a TWAIN code for a TWAIN source, a row for a WIA device. Row 8 is
    // sent as 9 to TWAIN and as 8 to WIA. A row out of range counts as 0, no paper.
    ScanThread->Paper = TwainSelected ? TwainPaperCodes[row] : row;
    ScanThread->Feeder = Feeder;
    ScanThread->UltrasonLevel = UltrasonLevel;
    // A cancel of an earlier run must not stop this one.
    ScanThread->ClearCancel();
    ScanThread->RunSignal();
  } catch (const std::exception& e) {
    throw Exception(QStringLiteral("[TScanEngineV5.Scan] : %1").arg(ExceptionMessage(e)));
  }
}

void TScanEngineV5::StopScan() {
  try {
    if (ScanThread) ScanThread->StopAcquire();
  } catch (...) {
  }
}

// Runs on the scan thread for each page delivered. No exception leaves it, so a page that fails is
// reported and the run is not cancelled for it.
void TScanEngineV5::ImageAcquired(TImageEnMIO* source, TIEBitmap* bitmap, bool& handled) {
  try {
    // 1. One scanner model needs its helper process kept off processor 0.
    if (SameText(twainNames_.value(ScanThread->SourceIndex), QStringLiteral("KODAK Scanner: i3000")) &&
        PageCounter > 0) {
      // Looked up again for each page once PageCounter is above 0; 0 means the process is not
      // running and nothing is changed.
      const int p = GetOtherProcessId(QStringLiteral("lexexe.exe"), 0);
      if (p != 0) {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        CPU_SET(1, &mask);
        CPU_SET(2, &mask);
        sched_setaffinity(pid_t(p), sizeof mask, &mask);
      }
    }
    // 2.
    handled = true;
    // 3.
    if (!bitmap || bitmap->Width() == 0 || bitmap->Height() == 0) {
      // An empty bitmap cancels the rest of the run, and neither a file nor a page number is used
      // for it.
      StopScan();
      return;
    }
    // 4. The resolution the page came with; the requested one when it reported none.
    const double dpi = source && source->AcquiredDpiX > 0 ? double(source->AcquiredDpiX) : ScanThread->XDpi;
    const int64_t ppm = PageFilePixelsPerMetre(dpi);
    // At least four digits: page 7 is "Scan_0007.bmp", and page 10000 simply grows to five.
    const QString name = ScanFolder + QString::asprintf("Scan_%.4d.bmp", PageCounter);
    TIOParamsVals params;
    params.DpiX = params.DpiY = int(CodecSupport::RoundHalfEven(dpi));
    WritePageFile(name, [&](ByteStream& stream) {
      const int64_t start = stream.Position();
      SaveBmpImage(stream, *bitmap, params);
      uint8_t bytes[4];
      qToLittleEndian<uint32_t>(uint32_t(ppm), bytes);
      // Offsets 38 and 42 are the horizontal and vertical pixels per metre of the BMP header,
      // little-endian. They are overwritten after saving, with a value taken from the unrounded
      // dpi rather than the whole number in the record.
      for (int64_t at : {start + 38, start + 42})
        if (!stream.Seek(at) || !stream.WriteExact(bytes, 4))
          throw Exception(QStringLiteral("cannot write the resolution of %1").arg(name));
    });
    // 5, 6.
    ++RunPageCount;
    // Raised only after the file has its final name, so a failed write leaves the number to the
    // next page.
    ++PageCounter;
    // 7. On the GUI thread, while this thread waits.
    const int roundedDpi = int(CodecSupport::RoundHalfEven(dpi));
    const bool blackAndWhite = ScanThread->ColorMode == 0;
    // Pages 1, 3, 5 of a run count as fronts, whether or not duplex is on.
    const bool recto = (RunPageCount % 2) == 1;
    Synchronize([&] {
      if (Viewer) Viewer->AddImage(name, roundedDpi, blackAndWhite, recto);
      if (OnAcquireImage) OnAcquireImage(source, name, bitmap);
    });
  } catch (...) {
    handled = true;
    const QString text = QStringLiteral("[TScanEngineV5.ImageAcquired] : ") + CurrentExceptionMessage();
    try {
      Synchronize([&] {
        if (OnScanError) OnScanError(this, text);
      });
    } catch (...) {
      // Last resort when the hand-over or the error callback itself throws: the text goes to the
      // log.
      WriteError(text);
    }
  }
}

void TScanEngineV5::ScanFinished() {
  if (OnScanFinish) OnScanFinish(this);
}

void TScanEngineV5::ScanError(const QString& text) {
  if (OnScanError) OnScanError(this, text);
}

int TScanEngineV5::GetOtherProcessId(const QString& moduleName, int excludedId) {
  int result = 0;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool numeric = false;
    const int pid = entry.toInt(&numeric);
    if (!numeric || pid <= 0) continue;
    const QString folder = QStringLiteral("/proc/") + entry;
    // The link of another user's process is often unreadable and comes back empty; the name in
    // comm then stands in. Linux cuts that one to 15 characters, so a longer moduleName cannot
    // match it.
    QString base = QFileInfo(QFile::symLinkTarget(folder + QStringLiteral("/exe"))).fileName();
    if (base.isEmpty()) {
      QFile comm(folder + QStringLiteral("/comm"));
      if (comm.open(QIODevice::ReadOnly)) base = QString::fromLocal8Bit(comm.readAll()).trimmed();
    }
    base = base.left(64);
    if (!base.isEmpty() && SameText(base, moduleName) && pid != excludedId) result = pid;
  }
  return result;
}
