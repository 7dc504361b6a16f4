// The scan page's scanning side: the page and document counts.
#include "acquisition/ThumbsViewer.h"
#include "app/QPFormScan.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKNls.h"

#include <QLabel>

namespace {
// The language text with its "%d" filled in.
QString WithNumber(QString text, int number) {
  const int at = text.indexOf(QLatin1String("%d"));
  if (at >= 0) text.replace(at, 2, QString::number(number));
  return text;
}
}  // namespace

void TQPFormScan::UpdatePagesCount() {
  try {
    PageCount = context_.Strip ? context_.Strip->GetCount() : 0;
    const int d = int(GetDocumentsPartitions(Format).size());
    const QString documents = WithNumber(Text(d < 2 ? 1567 : 1568), d);
    const QString pages = WithNumber(Text(PageCount <= 1 ? 1569 : 1570), PageCount);
    lblPagesCount->setText(documents + QLatin1Char('\n') + pages);
  } catch (...) {
    WriteError(MethodPrefix("TQPFormScan", "UpdatePagesCount") + CurrentExceptionMessage());
  }
}
