/*
 * Drives the save dialog mostly by calling its handlers directly and then reading its widgets,
 * result code and Results; some tests show it and send real clicks or keys. The fixture makes an
 * output folder under the test root and records messages through a hook. State passes from one
 * dialog to the next through the registry value LastSavePath: a save writes it, and a newly built
 * dialog opens there if the folder still exists. Result 6 means saved, 2 cancelled and 0 not
 * decided. The list fills asynchronously, so tests wait in Listed before they look up rows with
 * Entry.
 */
#include "app/ClientSaveDialog.h"
#include "foundation/HVKNls.h"
#include "foundation/widgets/AdvGlowButton.h"
#include "foundation/widgets/AdvPanel.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "platform/registry/Registry.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ClickSupport.h"

#include <QComboBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTest>

using AppTest::Environment;
using AppTest::WhenModal;

namespace {
class SaveDialog : public Environment {
protected:
  // The base class goes first, since the output folder is made below its root.
  void SetUp() override {
    Environment::SetUp();
    StartServices();
    // The hook is passed by address and lives in the fixture, so it lasts as long as the test
    // body. Tests that run a real modal loop replace it with nullptr.
    SetDialogHook(&hook);
    folder = root.path() + "/out";
    QDir().mkpath(folder);
  }
  void Touch(const QString& path) { AppTest::WriteFile(path, "x"); }
  // The names the list shows for the current folder, once the model has loaded them.
  QStringList Listed(TfrmSaveDialog& dialog, int expected) {
    // The model sorts and the filter recounts as rows arrive: take the root afresh each time.
    const auto shown = [&] { return dialog.ShellListView1->rootIndex(); };
    // On a timeout the macro returns without a value, which a function returning QStringList can't
    // do. The void lambda takes that return, and Listed goes on to give back the rows it has, so
    // the caller's comparison shows what was missing.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(dialog.Proxy->rowCount(shown()), expected, 20000); }();
    QStringList names;
    for (int row = 0; row < dialog.Proxy->rowCount(shown()); ++row)
      names.append(dialog.Proxy->index(row, 0, shown()).data().toString());
    return names;
  }
  // The list's entry of that name.
  static QModelIndex Entry(TfrmSaveDialog& dialog, const QString& name) {
    // One root index is enough here because the loop doesn't wait for events. It doesn't wait for
    // loading either: call Listed first.
    const QModelIndex shown = dialog.ShellListView1->rootIndex();
    for (int row = 0; row < dialog.Proxy->rowCount(shown); ++row)
      if (dialog.Proxy->index(row, 0, shown).data().toString() == name) return dialog.Proxy->index(row, 0, shown);
    // An invalid index means no such row. Selecting it changes nothing, so a wrong name shows up
    // later as a failed comparison.
    return {};
  }
  // Opens the registry afresh on each call, so it sees what a dialog has just written. "<no key>"
  // tells a missing key from a stored value.
  static QString LastSavePath() {
    TRegistry registry;
    return registry.OpenKeyReadOnly(RegistryKey) ? registry.ReadString("LastSavePath") : QString("<no key>");
  }

  TDialogHook hook;
  QString folder;
};
}  // namespace

TEST_F(SaveDialog, DoSaveTakesTheKnownExtensionOffTheNameOnly) {
  // A folder whose own name ends in a known extension: stripping the whole path instead of the
  // name would damage it.
  QDir().mkpath(root.path() + "/scans.pdf");
  const struct {
    QString folder;
    QString name;
    QString result;  // empty: no result
  } cases[] = {
      {folder, "report.pdf", folder + "/report"},
      {folder, "a.PDF.PDF", folder + "/a"},
      {folder, "a.docx", folder + "/a.docx"},
      {folder, "photo.jpeg", folder + "/photo"},
      {folder, "scan.Tif", folder + "/scan"},
      {folder, "a:b", ""},
      {folder, "   ", ""},
      {root.path() + "/scans.pdf", "report.pdf", root.path() + "/scans.pdf/report"},
  };
  // "a.PDF.PDF" ends as "a", so the extension is taken off repeatedly and in either case, while
  // the unknown ".docx" stays. Each row gets a new dialog, but the hook is shared and has to be
  // emptied.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    hook.Shown.clear();
    TfrmSaveDialog dialog;
    dialog.SetFilter("PDF document|*.pdf");
    dialog.SetLanguage(AppNls());
    dialog.GoToFolder(c.folder);
    dialog.edtFilename->setText(c.name);
    dialog.DoSave();
    if (c.result.isEmpty()) {
      EXPECT_TRUE(dialog.Results.isEmpty());
      EXPECT_EQ(dialog.result(), 0);
    } else {
      EXPECT_EQ(dialog.Results, QStringList({c.result}));
      EXPECT_EQ(dialog.result(), 6);
      // Checked for saved rows alone: after a refused one the registry may still hold the folder
      // of an earlier row.
      EXPECT_EQ(LastSavePath(), c.folder);
    }
    // Both "a:b" and the blank name are turned down, but only the colon brings up a message;
    // blanks are ignored silently.
    const bool refused = c.name.contains(':');
    // An assertion, not an expectation, because the next line indexes the first message.
    ASSERT_EQ(hook.Shown.size(), refused ? 1 : 0);
    if (refused) EXPECT_EQ(hook.Shown[0].Text, "T9048");
  }
}

TEST_F(SaveDialog, SaveFormatShowsThePictureAndExtensionOfTheMask) {
  const struct {
    QString mask;
    QString picture;
    QString extension;
  } cases[] = {
      {"*.jpg;*.jpeg", "Scan_SaveDialog_ImageJPG.png", ".jpg"},
      {"*.pdf", "Scan_SaveDialog_ImagePDF.png", ".pdf"},
      {"*.tif;*.tiff", "Scan_SaveDialog_ImageTIF.png", ".tif"},
      {"*.png", "Scan_SaveDialog_ImagePNG.png", ".png"},
      {"*.*", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask.toStdString());
    TfrmSaveDialog dialog;
    dialog.SetFilter("Files|" + c.mask);
    // Works from the filter set just before. With several patterns the first one gives the label:
    // "*.jpg;*.jpeg" shows ".jpg", and "*.*" shows nothing.
    dialog.SetSaveFormat();
    EXPECT_EQ(dialog.lbExtension->text(), c.extension);
    if (c.picture.isEmpty()) {
      EXPECT_TRUE(dialog.ImgFormat->Picture().isNull());
    } else {
      const QImage expected(program + "Images/" + c.picture);
      // Two null images compare equal, so a picture that failed to load on both sides would
      // otherwise pass.
      ASSERT_FALSE(expected.isNull());
      // QImage equality also compares the pixel format; converting both sides leaves just the
      // picture to differ.
      EXPECT_EQ(dialog.ImgFormat->Picture().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    // The file panel stands 10 pixels above the bottom, the list ends 10 pixels above it.
    EXPECT_EQ(dialog.Panel1->geometry().bottom() + 1, dialog.AdvToolBarPage1->height() - 10);
    // QRect::bottom() is top + height - 1, hence the + 1: a widget at y 100 with height 50 has
    // bottom 149 and ends at 150.
    EXPECT_EQ(dialog.ShellViews->geometry().bottom() + 1, dialog.Panel1->y() - 10);
  }
}

TEST_F(SaveDialog, TheLastFolderIsRememberedUnlessItWasRemoved) {
  {
    TfrmSaveDialog dialog;
    dialog.GoToFolder(folder + "/");
    dialog.edtFilename->setText("report");
    dialog.DoSave();
    ASSERT_EQ(dialog.result(), 6);
  }
  EXPECT_EQ(LastSavePath(), folder);  // no trailing "/"
  {
    TfrmSaveDialog dialog;
    // Nothing calls GoToFolder here, so the folder must come from the registry during
    // construction.
    EXPECT_EQ(dialog.CurrentFolder(), folder);
  }
  // The registry still names the folder, which makes the next dialog fall back instead of opening
  // a path that is gone.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  TfrmSaveDialog dialog;
  EXPECT_EQ(dialog.CurrentFolder(), TfrmSaveDialog::DefaultFolder());
  EXPECT_EQ(dialog.CurrentFolder(), root.path() + "/home");  // no desktop folder here
}

TEST_F(SaveDialog, ListShowsFoldersThenFilesOfTheMaskWithoutHiddenOnes) {
  for (const char* sub : {"beta", "Alpha", ".cache", "private"}) QDir().mkpath(folder + "/" + sub);
  for (const char* file : {"c.pdf", "B.PDF", "x.txt", "noext", ".hidden.pdf", "d.pd"}) Touch(folder + "/" + file);
  TfrmSaveDialog dialog;
  // The entry is a full path in lower case, although the folder on disk may have capitals in its
  // path, so matching has to ignore case.
  dialog.HiddenFolders = {(folder + "/PRIVATE").toLower()};
  dialog.SetFilter("PDF document|*.pdf|All files|*.*");
  dialog.GoToFolder(folder);
  // Two folders and three files; folders aren't subject to the mask. "d.pd" is expected under
  // "*.pdf" too, so a strict wildcard match would fail here.
  EXPECT_EQ(Listed(dialog, 5), QStringList({"Alpha", "beta", "B.PDF", "c.pdf", "d.pd"}));
  // Index 1 is the second description and mask pair of the filter. It adds "noext", so "*.*" also
  // takes names without a dot, yet the hidden entries stay out.
  dialog.fltcbbCmbFilter->setCurrentIndex(1);
  EXPECT_EQ(Listed(dialog, 7), QStringList({"Alpha", "beta", "B.PDF", "c.pdf", "d.pd", "noext", "x.txt"}));
  EXPECT_EQ(dialog.fltcbbCmbFilter->currentText(), "All files");

  // Two files selected: their comma text; a folder selected beside a file is left out.
  auto* selection = dialog.ShellListView1->selectionModel();
  // Select adds to the selection without clearing it. Selecting through the model sends no click,
  // so the click handler is called by hand afterwards.
  for (const char* name : {"Alpha", "B.PDF", "c.pdf"}) selection->select(Entry(dialog, name), QItemSelectionModel::Select);
  dialog.ShellListView1Click();
  EXPECT_EQ(dialog.edtFilename->text(), "B.PDF,c.pdf");
  selection->clearSelection();
  selection->select(Entry(dialog, "c.pdf"), QItemSelectionModel::Select);
  dialog.ShellListView1Click();
  EXPECT_EQ(dialog.edtFilename->text(), "c.pdf");
}

TEST_F(SaveDialog, FolderNavigationAndTheParentButton) {
  QDir().mkpath(folder + "/inner");
  TfrmSaveDialog dialog;
  dialog.GoToFolder(folder + "/inner");
  EXPECT_TRUE(dialog.btnGoParent->isEnabled());
  EXPECT_EQ(dialog.ShellComboBox1->currentData().toString(), folder + "/inner");
  dialog.btnGoParentClick();
  EXPECT_EQ(dialog.CurrentFolder(), folder);
  dialog.btnGoComputerClick();
  EXPECT_EQ(dialog.CurrentFolder(), "/");
  EXPECT_FALSE(dialog.btnGoParent->isEnabled());
  dialog.btnGoDocumentsClick();  // no documents folder here: the home folder
  EXPECT_EQ(dialog.CurrentFolder(), root.path() + "/home");
  dialog.btnGoComputerClick();
  // Made while the dialog already exists: the shortcut has to look for the folder at each click,
  // not once at construction.
  QDir().mkpath(root.path() + "/home/Documents");
  dialog.btnGoDocumentsClick();
  EXPECT_EQ(dialog.CurrentFolder(), root.path() + "/home/Documents");
  EXPECT_FALSE(dialog.btnGoParent->isEnabled());  // the shortcut's folder is the root now
  // The network shortcut is there only with mounted shares.
  EXPECT_TRUE(dialog.btnGoNetwork->isHidden());
  QDir().mkpath(root.path() + "/run/gvfs");
  TfrmSaveDialog withShares;
  // isHidden() is used because the dialogs aren't shown: isVisible() would be false for every
  // child. A second dialog is built after the share folder appears, as the first was set up
  // without it.
  EXPECT_FALSE(withShares.btnGoNetwork->isHidden());
  withShares.lis();
  EXPECT_EQ(withShares.CurrentFolder(), root.path() + "/run/gvfs");
}

// The Documents shortcut clicked where it stands: the documents folder when it exists,
// else the home folder (Qt names ~/Documents even where it was never made).
TEST_F(SaveDialog, DocumentsShortcutFallsBackToTheHomeFolder) {
  TfrmSaveDialog dialog;
  dialog.show();
  // Positions are reliable once the window is exposed and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const auto click = [&](QWidget* target) {
    const QPoint at = target->mapTo(&dialog, target->rect().center());
    // The click goes to whatever widget lies at the button's centre. If something covers the
    // button, that widget gets the click and the folder check below fails, which calling the
    // handler directly would not reveal.
    QWidget* hit = dialog.childAt(at);
    ASSERT_NE(hit, nullptr);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&dialog, at));
  };
  // False has to come first, since the folder made in the second round stays.
  for (bool made : {false, true}) {
    SCOPED_TRACE(made);
    if (made) QDir().mkpath(root.path() + "/home/Documents");
    // Leaving for "/" first makes sure the folder found afterwards comes from the Documents click.
    click(dialog.btnGoComputer);
    EXPECT_EQ(dialog.CurrentFolder(), "/");
    click(dialog.btnGoDocuments);
    EXPECT_EQ(dialog.CurrentFolder(), root.path() + (made ? "/home/Documents" : "/home"));
  }
  EXPECT_TRUE(hook.Shown.isEmpty());
}

TEST_F(SaveDialog, NewFolderIsNumberedAndRenamedInPlace) {
  TfrmSaveDialog dialog;
  dialog.SetLanguage(AppNls());
  // The button is hidden, so the test calls its handler directly.
  EXPECT_TRUE(dialog.btCreateFolder->isHidden());
  dialog.GoToFolder(folder);
  dialog.btCreateFolderClick();
  // The first call takes "New folder"; the second finds that name in use and adds "(1)".
  dialog.btCreateFolderClick();
  EXPECT_TRUE(QFileInfo(folder + "/New folder").isDir());
  EXPECT_TRUE(QFileInfo(folder + "/New folder(1)").isDir());
  const QModelIndex current = dialog.ShellListView1->currentIndex();
  EXPECT_EQ(current.data().toString(), "New folder(1)");
  EXPECT_TRUE(dialog.ShellListView1->findChild<QLineEdit*>());  // the in-place editor
  EXPECT_TRUE(hook.Shown.isEmpty());
  // The current folder went away: message 9006 and nothing made.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  // The dialog still has the removed folder as its current one. The handler must report this and
  // not recreate the path, which the last check confirms.
  dialog.btCreateFolderClick();
  ASSERT_EQ(hook.Shown.size(), 1);
  EXPECT_EQ(hook.Shown[0].Text, "T9006");
  EXPECT_FALSE(QFileInfo(folder).exists());
}

TEST_F(SaveDialog, LanguageAndFirstClick) {
  TfrmSaveDialog dialog;
  dialog.SetLanguage(AppNls());
  EXPECT_EQ(dialog.windowTitle(), "T0700");
  EXPECT_EQ(dialog.lbSource->text(), "T0701");
  EXPECT_EQ(dialog.Dtails1->text(), "T0705");
  EXPECT_EQ(dialog.btnGoNetwork->Caption(), "T0709");
  EXPECT_EQ(dialog.btSave->TitleCaption(), "T0710");
  EXPECT_EQ(dialog.lblFilename->text(), "T0711");
  EXPECT_EQ(dialog.edtFilename->text(), "T0712");
  // Without SetLanguage the captions built into the form remain.
  TfrmSaveDialog untranslated;
  EXPECT_EQ(untranslated.btnGoDesktop->Caption(), "Bureau");
  EXPECT_EQ(untranslated.btnGoComputer->Caption(), "Ordinateur");

  dialog.show();
  // The first click selects the whole prompt so that typing replaces it, and clears FirstClick.
  // The second click then just places the cursor, which drops the selection.
  QTest::mouseClick(dialog.edtFilename, Qt::LeftButton);
  EXPECT_EQ(dialog.edtFilename->selectedText(), "T0712");
  EXPECT_FALSE(dialog.FirstClick);
  QTest::mouseClick(dialog.edtFilename, Qt::LeftButton);
  EXPECT_EQ(dialog.edtFilename->selectedText(), "");
}

TEST_F(SaveDialog, ShowSaveDialogReturnsTheChosenNameOrNothing) {
  SetDialogHook(nullptr);
  // ShowSaveDialog builds its own dialog, so the starting folder is set through the registry
  // instead of GoToFolder.
  WriteRegistryString(RegistryKey, "LastSavePath", folder);
  QStringList results;
  // Must be set up before the call below, which blocks until the dialog closes.
  WhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<TfrmSaveDialog*>(modal);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->lbExtension->text(), ".pdf");
    dialog->edtFilename->setText("invoice.pdf");
    QTest::keyClick(dialog->edtFilename, Qt::Key_Return);
  });
  EXPECT_TRUE(ShowSaveDialog({}, results, "PDF document|*.pdf"));
  EXPECT_EQ(results, QStringList({folder + "/invoice"}));

  WhenModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
  EXPECT_FALSE(ShowSaveDialog({}, results, "PDF document|*.pdf"));
  // Still the one entry from the first call: cancelling adds nothing to the caller's list.
  EXPECT_EQ(results.size(), 1);
}

TEST_F(SaveDialog, DoubleClickEntersAFolderAndSavesAFile) {
  QDir().mkpath(folder + "/Alpha");
  Touch(folder + "/Alpha/old.pdf");
  TfrmSaveDialog dialog;
  dialog.SetFilter("PDF document|*.pdf");
  dialog.GoToFolder(folder);
  ASSERT_EQ(Listed(dialog, 1), QStringList({"Alpha"}));
  dialog.ShellListView1->setCurrentIndex(Entry(dialog, "Alpha"));
  dialog.ShellListView1DblClick();
  EXPECT_EQ(dialog.CurrentFolder(), folder + "/Alpha");
  ASSERT_EQ(Listed(dialog, 1), QStringList({"old.pdf"}));
  // Taken after Listed has seen the row; before that, Entry could return an invalid index.
  const QModelIndex file = Entry(dialog, "old.pdf");
  dialog.ShellListView1->setCurrentIndex(file);
  dialog.ShellListView1->selectionModel()->select(file, QItemSelectionModel::ClearAndSelect);
  // A real double click delivers a single click first. That step puts "old.pdf" into the name
  // field, and the double click then saves it without its extension.
  dialog.ShellListView1Click();
  dialog.ShellListView1DblClick();
  EXPECT_EQ(dialog.result(), 6);
  EXPECT_EQ(dialog.Results, QStringList({folder + "/Alpha/old"}));
}

// The form has no frame: its Cancel button, clicked where it shows beside Save at the
// smallest size too, backs out with modal result 2 and no name.
TEST_F(SaveDialog, CancelButtonBacksOutWithoutAResult) {
  SetDialogHook(nullptr);
  WriteRegistryString(RegistryKey, "LastSavePath", folder);
  for (const QSize size : {QSize(TfrmSaveDialog::kWidth, TfrmSaveDialog::kHeight),
                           QSize(TfrmSaveDialog::kMinWidth, TfrmSaveDialog::kMinHeight)}) {
    SCOPED_TRACE(size.width());
    TfrmSaveDialog dialog;
    dialog.SetFilter("PDF document|*.pdf");
    dialog.SetLanguage(AppNls());
    dialog.SetSaveFormat();
    EXPECT_EQ(dialog.btnCancel->TitleCaption(), "T0713");
    bool clicked = false;
    // Registered before exec(), whose modal loop runs this callback.
    WhenModal([&](QWidget* modal) {
      ASSERT_EQ(modal, &dialog);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(modal));
      dialog.resize(size);  // as the size grip does
      // Lets the layout settle at the new size before positions are read.
      QCoreApplication::processEvents();
      EXPECT_TRUE(Click::Reaches(dialog.btSave)) << Click::Covering(dialog.btSave);
      EXPECT_FALSE(dialog.btSave->geometry().intersects(dialog.btnCancel->geometry()));
      // A valid name is entered so that the empty Results below come from cancelling and not from
      // a missing name.
      dialog.edtFilename->setText("kept.pdf");
      clicked = Click::At(dialog.btnCancel);
      // If the click couldn't be made, closing the window ends exec(), and the test fails instead
      // of hanging.
      if (!clicked) modal->close();
    });
    EXPECT_EQ(dialog.exec(), 2);
    EXPECT_TRUE(clicked) << Click::Covering(dialog.btnCancel);
    EXPECT_TRUE(dialog.Results.isEmpty());
  }
  EXPECT_EQ(LastSavePath(), folder);
}
