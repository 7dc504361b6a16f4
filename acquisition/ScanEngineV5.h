#pragma once
// The one object through which the workstation talks to scanners: the TWAIN and WIA device
// lists, the selection by name or list position, the scan runs on the scan thread with the
// profile's settings, and every delivered page written as "Scan_%.4d.bmp" in the scan folder
// and handed to the strip on the GUI thread. Also the page counter that names every page
// file of the program's run, and the paper-size list.
#include "acquisition/ImageEnMIO.h"
#include "acquisition/ScanThread.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TThumbsViewer;

// Device discovery: the TWAIN sources and WIA devices stand on SANE's device snapshot, which
// takes seconds on some machines, so the program reads it from its start on a thread of its
// own. Without SANE sources or devices (tests playing scripted ones) the lists are ready at
// once.
void StartDeviceDiscovery();
bool DeviceListsReady();
// fn runs once the lists are ready: at once when they are, otherwise on the discovery thread.
void WhenDeviceListsReady(std::function<void()> fn);
// Waits for a listing still running (it cannot be cancelled); the program's end.
void EndDeviceDiscovery();

// Paper rows: TWAIN supported-size codes, the names shown (those of the TWAIN codes), and
// the WIA table as it stands (its rows do not describe the same papers as the TWAIN half).
inline constexpr int kPaperRows = 13;
extern const int TwainPaperCodes[kPaperRows];
extern const char* const TwainPaperNames[54];
struct TWiaPaperRow {
  const char* Name;
  int Width, Height;  // thousandths of an inch
};
extern const TWiaPaperRow WiaPaperTable[kPaperRows];
// The paper a WIA device receives for a row: the paper the row's name says (thousandths of
// an inch). Row 0 and rows outside the list give false: the device keeps its area.
bool WiaPaperSizeOfRow(int row, int* width, int* height);

class TScanEngineV5 {
public:
  TScanEngineV5();
  ~TScanEngineV5();
  TScanEngineV5(const TScanEngineV5&) = delete;
  TScanEngineV5& operator=(const TScanEngineV5&) = delete;

  std::unique_ptr<TImageEnMIO> MIO;
  std::unique_ptr<TScanThread> ScanThread;
  TThumbsViewer* Viewer = nullptr;
  bool TwainSelected = true;
  int SourceIndex = 0;
  int UltrasonLevel = 0;
  int ColorMode = 0;
  double XDpi = 0, YDpi = 0;
  bool Duplex = false;
  bool Feeder = false;
  int PaperSize = 1;
  QString ScanFolder;  // ends with "/"
  int TwainCount = 0;
  int SkippedTwainNames = 0;
  int PageCounter = 0;
  int RunPageCount = 0;

  std::function<void(TImageEnMIO* source, const QString& fileName, TIEBitmap* bitmap)> OnAcquireImage;
  std::function<void(TScanEngineV5* sender)> OnScanFinish;
  std::function<void(TScanEngineV5* sender, const QString& text)> OnScanError;

  void GetTwainDevices(QStringList& list);
  void GetWiaDevices(QStringList& list);
  bool SetSourceIndex(int index);
  bool SetSource(const QString& name);
  void SetThumbsViewer(TThumbsViewer* strip) { Viewer = strip; }
  void SetScanDirectory(const QString& folder);
  // A new list of the 13 paper names, owned by the caller.
  QStringList* GetPaperSizeList(bool twain = true);
  void Scan();
  void StopScan();
  void ImageAcquired(TImageEnMIO* source, TIEBitmap* bitmap, bool& handled);
  void ScanFinished();
  void ScanError(const QString& text);
  // The id of a running process whose executable's base name is moduleName (any case),
  // other than excludedId; the last such in the process list; 0 when none.
  static int GetOtherProcessId(const QString& moduleName, int excludedId);

private:
  // Reads the TWAIN source list once: at creation when the device lists are ready, else at
  // the first call that needs it (which then waits for the lists).
  void ReadSources();

  bool sourcesRead_ = false;
  QStringList twainNames_;  // every TWAIN source name
};

// Pixels per metre of a resolution as the page files store it (nearest, halves to even).
int64_t PageFilePixelsPerMetre(double dpi);
