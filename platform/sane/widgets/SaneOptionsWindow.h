#pragma once
// The window of a scanner's own settings, built from the SANE option descriptors: one page
// per option group, the advanced options folded away under each page, the editor that fits
// each option. Each edit is set on the device at once, so options that depend on it show
// as the backend now has them; an error from the backend shows in the window with its
// text. OK keeps what is set; what Cancel puts back is the caller's (RunSaneOptionsDialog).
#include "platform/sane/SaneDevice.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <map>

class QLabel;
class QPushButton;
class QTabWidget;
class QToolButton;

// Language texts of the window (the numbers of the English file, 8600-8619).
using SaneWindowText = std::function<QString(int number)>;

class SaneOptionsWindow : public QDialog {
public:
  // held: options the program sets itself at every scan. They show their value, disabled,
  // with a line saying so, so that nothing chosen here is replaced without a word.
  SaneOptionsWindow(SaneDevice& device, const QString& title, SaneWindowText text, QWidget* parent = nullptr,
                    QList<QByteArray> held = {});

  QTabWidget* Pages = nullptr;
  QLabel* lblError = nullptr;
  QPushButton* btOK = nullptr;
  QPushButton* btCancel = nullptr;

  // The editor of an option (its object name is the option's name), null when not shown.
  QWidget* Editor(const QByteArray& option) const;
  // The line under a held option's editor, null for an option that is not held.
  QLabel* HeldNote(const QByteArray& option) const;
  // The fold button of the advanced options of page i, null when the page has none.
  QToolButton* AdvancedButton(int page) const;
  // Rebuilt pages (after a reload of the options), for tests.
  int Rebuilds() const { return rebuilds_; }

private:
  struct Row {
    SaneOptionInfo Info;
    QWidget* Editor = nullptr;
    QWidget* Label = nullptr;
    QLabel* HeldNote = nullptr;
  };

  void Build();
  void Refresh();
  void ShowValue(Row& row);
  void SetValue(int index, const QByteArray& text);
  void Press(int index);
  void Settled(int index, SANE_Status status, SANE_Int info);
  QWidget* MakeEditor(const SaneOptionInfo& o);
  QString UnitText(SANE_Unit unit) const;
  QString Text(int number) const;

  SaneDevice& device_;
  SaneWindowText text_;
  QList<QByteArray> held_;
  std::map<int, Row> rows_;
  std::vector<QToolButton*> advanced_;
  int rebuilds_ = 0;
};

// Installs the window as the dialog of the TWAIN and WIA stand-ins (SetSaneOptionsDialog),
// with the options the program holds (see the constructor). A thread other than the GUI
// thread gets it shown on the GUI thread and waits.
void InstallSaneOptionsWindow(SaneWindowText text, QList<QByteArray> held = {});
