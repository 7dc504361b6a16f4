#pragma once
// The wait form: the progress window shown while a long step runs on the GUI thread,
// with the rest of the program disabled (ShowWaitForm / CloseWaitForm, AppHeaders.h).
#include "foundation/widgets/ClientFormProgressBar.h"

#include <QList>
#include <QPointer>

class TwaitForm : public TClientFormProgressBar {
  Q_OBJECT
public:
  explicit TwaitForm(QWidget* parent = nullptr);

  // current = total = -1: an endless gauge. Otherwise the gauge shows current + 1 of
  // total + 1; a text that reads as an integer N shows language text N formatted with
  // current and total, any other non-blank text is shown as it is. Then the form is
  // repainted and pending events are handled. Raises
  // "[TFormOCRWait.ShowCustomTransferInfo] : <failure>".
  void ShowCustomTransferInfo(int current, int total, const QString& text);

  // The windows ShowWaitForm disabled, enabled again by CloseWaitForm.
  QList<QPointer<QWidget>> DisabledWindows;
};
