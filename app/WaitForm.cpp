/*
 * Updates the gauge and label from inside a long step on the GUI thread, painting and handling
 * events itself on each call.
 */
#include "app/WaitForm.h"

#include "app/GlobalServices.h"
#include "foundation/DelphiFormat.h"
#include "foundation/Exception.h"
#include "foundation/HVKNls.h"
#include "foundation/widgets/AdvProgressBar.h"

#include <QCoreApplication>
#include <QLabel>

TwaitForm::TwaitForm(QWidget* parent) : TClientFormProgressBar(parent) {}

void TwaitForm::ShowCustomTransferInfo(int current, int total, const QString& text) {
  try {
    if (current == -1 && total == -1) {
      GaugeLoading->SetMax(50);
      GaugeLoading->SetPosition(100);
      GaugeLoading->SetAnimated(true);
    } else {
      GaugeLoading->SetAnimated(false);
      // Both values move up by one: current 0 of total 9 shows 1 of 10, and a total of 0 still
      // gives a maximum of 1.
      GaugeLoading->SetMax(total + 1);
      GaugeLoading->SetPosition(current + 1);
      // A blank text leaves the previous label standing.
      if (!text.trimmed().isEmpty()) {
        bool isNumber = false;
        const int number = text.trimmed().toInt(&isNumber);
        LbObject->setText(isNumber ? Format(WriteLanguage(AppNls(), number), {current, total}) : text);
      }
    }
    repaint();
    QCoreApplication::processEvents();
  } catch (...) {
    throw Exception(QStringLiteral("[TFormOCRWait.ShowCustomTransferInfo] : ") + CurrentExceptionMessage());
  }
}
