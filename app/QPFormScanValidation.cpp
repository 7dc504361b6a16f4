// The scan page's validation side: documents from the strip's pages.
#include "acquisition/ThumbsViewer.h"
#include "app/QPFormScan.h"
#include "foundation/Exception.h"

TDocumentFirstLastPages TQPFormScan::GetDocumentsPartitions(int format) {
  try {
    TDocumentFirstLastPages documents;
    const int n = PageCount;
    if (n <= 0 || !context_.Strip || context_.Strip->GetCount() == 0) return documents;
    if (format >= 2) {
      for (int i = 0; i < n; ++i) documents << TDocumentFirstLastPage{i, i};
      return documents;
    }
    for (int i = 0; i < n; ++i) {
      TThumb* thumb = context_.Strip->GetThumb(i);
      if (i == 0 || (thumb && thumb->PageKind == 1)) {
        if (!documents.isEmpty()) documents.last().Last = i - 1;
        documents << TDocumentFirstLastPage{i, n - 1};
      }
    }
    return documents;
  } catch (...) {
    throw Exception(QStringLiteral("[TQPFormScan.GetDocumentsPartitions (%1,%2)] : %3")
                        .arg(format)
                        .arg(2)
                        .arg(CurrentExceptionMessage()));
  }
}
