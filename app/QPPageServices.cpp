/*
 * Serves the pages with desktop and program services, and keeps the figures of the
 * documents-in-progress display consistent. Where the page context holds a callback the helper
 * calls it, otherwise it falls back to the program's own function or to Qt. The progress figures
 * share one rule: adding and removing both change the maximum first and then let the label,
 * position and visibility be worked out again from it. The picture list is built once and read by
 * position, so its order is part of its contract.
 */
#include "app/QPPageServices.h"

#include "foundation/DelphiFormat.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKSystem.h"
#include "foundation/HVKNls.h"
#include "foundation/Headers.h"

#include <QThread>

void TDocumentsProgress::Add(int count, const THVKNls* nls) {
  Maximum += count;
  Endless = true;
  Follow(nls);
}

void TDocumentsProgress::Remove(int count, const THVKNls* nls) {
  // A count larger than the maximum is ignored rather than driving it below zero. From 3, removing
  // 2 leaves 1 and the bar stays endless; removing 1 more gives 0 and ends that. Removing 5 from 3
  // leaves 3.
  if (Maximum >= count) Maximum -= count;
  if (Maximum == 0) Endless = false;
  Follow(nls);
}

// Maximum and the label stay as they are, so the runs still counted can be removed later. The next
// Add or Remove shows the bar again if the maximum is above 0.
void TDocumentsProgress::Fail() {
  Endless = false;
  BarVisible = false;
}

void TDocumentsProgress::Follow(const THVKNls* nls) {
  Label = Format(WriteLanguage(nls, Maximum < 2 ? 19 : 9), {Maximum});
  Position = Maximum;
  BarVisible = LabelVisible = Maximum > 0;
}

void PageShowMessage(const TQPPageContext& context, int kind, const QString& text) {
  if (context.ShowMessageDialog)
    context.ShowMessageDialog(kind, text);
  else
    WriteError(text);
}

void PageShellOpen(const TQPPageContext& context, const QString& document) {
  if (context.ShellOpen)
    context.ShellOpen(document);
  else
    HVKShellExecute(document, false, 0);
}

int ScanErrorMessageNumber(int code) {
  // Out of memory; an operation error, a paper jam or a double feed; anything else.
  if (code == 2) return 9502;
  if (code == 5 || code == 20 || code == 21) return 9027;
  return 9021;
}

int PageProcessorCount(const TQPPageContext& context) {
  return context.ProcessorCount ? context.ProcessorCount() : QThread::idealThreadCount();
}

QStringList PageArguments(const TQPPageContext& context) {
  return context.Arguments ? context.Arguments() : ProgramArguments();
}

QString PageLanguage(const TQPPageContext& context) {
  return context.CurrentLanguage ? context.CurrentLanguage() : context.Language;
}

QString ReadConfigRegistryString(const QString& name) { return ReadRegistryString(RegistryKey, name); }

void WriteConfigRegistryString(const QString& name, const QString& value) {
  WriteRegistryString(RegistryKey, name, value);
}

const QStringList& ScanPictureFiles() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const QStringList files = [] {
    QStringList list = {
        "Scan_VIEW1.png", "Scan_AddScanner.png", "Scan_AddImage.png", "Scan_AddPDF.png",
        "Scan_DetectionBlanc.png", "Scan_Delete.png", "Scan_Rotate90D.png", "Scan_Rotate90G.png",
        "Scan_Rotate180.png", "Scan_ValidateDoc.png", "Scan_AddWebcam.png",
        "Scan_VIEW1_gray.png", "Scan_AddScanner_Gray.png", "Scan_AddImage_Gray.png",
        "Scan_AddPDF_Gray.png", "Scan_DetectionBlanc_Gray.png", "Scan_Delete_Gray.png",
        "Scan_Rotate90D_Gray.png", "Scan_Rotate90G_Gray.png", "Scan_Rotate180_Gray.png",
        "Scan_ValidateDoc_Gray.png", "Scan_AddWebcam_Gray.png",
        "SCAN_White&Black.png", "Scan_Gray.png", "Scan_Color.png", "Scan_Brouillon.png",
        "Scan_Document.png", "Scan_Photo.png", "Scan_NoClean.png", "Scan_Clean1.png",
        "Scan_Clean2.png", "Scan_Clean3.png", "Scan_Simple.png", "Scan_Duplex.png",
        "Scan_UltrasonicNone.png", "Scan_UltrasonicLow.png", "Scan_UltrasonicAverage.png",
        "Scan_UltrasonicHigh.png", "Scan_Feeder.png", "Scan_Glass.png", "SCAN_NoDeleting.png",
        "SCAN_BlankDeleting.png", "Scan_Mono.png", "SCAN_SingleSheet.png", "Scan_Multi.png",
        "Scan_OutPDF.png", "Scan_OutTIFF.png", "Scan_OutJPEG.png", "Scan_OutPNG.png",
        "Scan_NoBarcod.png", "Scan_SepA4.png", "Scan_DetectSP-PJ.png", "Scan_All_Barcodes.png"};
    // The 53 names above fill positions 0 to 52, so number 1 becomes Scan_Scanner01.png at 53 and
    // number 31 lands at 83. A name inserted above would shift every profile picture.
    for (int i = 1; i <= kProfilePictureCount; ++i)
      list << QStringLiteral("Scan_Scanner%1.png").arg(i, 2, 10, QLatin1Char('0'));
    list << QStringLiteral("Scan_Scanner.png");
    return list;
  }();
  return files;
}
