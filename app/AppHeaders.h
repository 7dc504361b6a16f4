#pragma once
// The window half of the Headers unit: the question and message boxes in the program's
// own look, the wait form that blocks the program while a long step runs, the notification
// pop-up and the save dialog. GUI thread only. The logic half (registry strings, file and
// folder names) is in foundation/Headers.h.
#include <QList>
#include <QString>
#include <QStringList>

// Modal question box, kind 0 (yes / no), 1 (the other yes / no captions) or 2 (cancel, no,
// yes). Gives the form's result: 6 yes, 7 no, 2 cancel or Esc, 1 Enter; -1 when the box
// failed (logged with "[ShowAskDialog] : "); callers take -1 as neither yes nor no.
int ShowAskDialog(const QString& text, int kind);
// The program's message box with OK: kind 0 error, 1 information, 2 warning; other kinds
// show nothing.
void ShowMessageDialog(int kind, const QString& text);

// Shows the wait form with the text (replacing one already shown), disables every other
// window of the program and returns at once; TransferInfoCallback then reports to it.
void ShowWaitForm(const QString& text);
// Closes and frees it, and enables exactly the windows ShowWaitForm disabled.
void CloseWaitForm();

// The notification pop-up with that title and text (made on first use, then reused).
void ShowNotification(const QString& title, const QString& text);

// The save dialog: filter is "description|masks" pairs joined by "|"; hiddenFolders are
// folders not to list. True when the operator saved: the chosen full names (folder + "/"
// + name, a known image or PDF extension removed) are appended to results.
bool ShowSaveDialog(const QStringList& hiddenFolders, QStringList& results, const QString& filter);

// A test's stand-in for the three dialogs above (the program never sets one): the answers
// are taken in order and what would have been shown is recorded.
class TDialogHook {
public:
  struct TShown {
    QString Routine;  // "ShowAskDialog", "ShowMessageDialog" or "ShowSaveDialog"
    int Kind = 0;     // the kind given (0 for the save dialog)
    QString Text;     // the text, or the save dialog's filter
  };
  // Results of ShowAskDialog in order (6, 7, 2, 1, -1); none left gives -1.
  QList<int> AskAnswers;
  // Names chosen in the save dialog in order; an empty list (or none left) is a cancel.
  QList<QStringList> SaveAnswers;
  QList<TShown> Shown;
};
// nullptr gives the real dialogs back.
void SetDialogHook(TDialogHook* hook);
