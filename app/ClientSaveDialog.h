#pragma once
// The program's own save dialog: a folder list with shortcuts (desktop, documents,
// computer, network), a look-in list of the current folder and its parents, four view
// styles, the output format's picture and extension, the file-name edit, and the save and
// cancel buttons (the form has no frame of its own to close). Remembers the last folder
// under "LastSavePath". ShowSaveDialog (AppHeaders.h) creates, fills and shows it.
//
// The folder list is a QFileSystemModel seen through a filter (folders first, then files
// of the current mask, each sorted without regard to case, no names starting with ".");
// the hidden tree view holds the current folder. The model loads folders in the
// background: wait for Model->directoryLoaded, never for a fixed time.
#include "foundation/HVKNls.h"
#include "foundation/ModuleSkin.h"
#include "foundation/widgets/Anchors.h"

#include <QDialog>
#include <QPersistentModelIndex>
#include <QList>
#include <QStringList>

class QAbstractItemView;
class QAction;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QModelIndex;
class QSizeGrip;
class QSortFilterProxyModel;
class QStackedWidget;
class QTreeView;
class TAdvGlowButton;
class TAdvPage;
class TAdvPanel;
class TAdvToolBarOfficeStyler;
class TAdvToolBarPager;
class TImageControl;
class TSTNBCButtonV2;

// The dialog's own registry routines (they behave as those of foundation/Headers.h).
namespace ClientSaveDialog {
void WriteRegistryString(const QString& key, const QString& name, const QString& value);
QString ReadRegistryString(const QString& key, const QString& name);
}  // namespace ClientSaveDialog

class TfrmSaveDialog : public QDialog {
  Q_OBJECT
public:
  static constexpr int kWidth = 808, kHeight = 577;
  static constexpr int kMinWidth = 745, kMinHeight = 393;

  // FormCreate: reopens "LastSavePath" when that folder still exists, else the default
  // folder (the desktop, or home without one).
  explicit TfrmSaveDialog(QWidget* parent = nullptr);
  ~TfrmSaveDialog() override;  // FormDestroy

  TAdvToolBarPager *AdvToolBarPager1 = nullptr;
  TAdvPage *AdvToolBarPage1 = nullptr;
  QLabel *lbSource = nullptr;
  TAdvGlowButton *btnGoDesktop = nullptr, *btnGoDocuments = nullptr, *btnGoComputer = nullptr, *btnGoNetwork = nullptr;
  TAdvGlowButton *btnGoParent = nullptr;
  TAdvGlowButton *btnVisualFormat = nullptr;
  QMenu *pm1 = nullptr;
  QAction *Icnesmoyennes1 = nullptr, *Petitesicnes1 = nullptr, *Liste1 = nullptr, *Dtails1 = nullptr;
  TAdvGlowButton *btCreateFolder = nullptr;
  QComboBox *ShellComboBox1 = nullptr;
  QStackedWidget *ShellViews = nullptr;  // the list view and its details form
  QListView *ShellListView1 = nullptr;  // icons and list
  QTreeView *ShellDetailsView = nullptr;  // details
  QTreeView *ShellTreeView1 = nullptr;  // hidden; its current item is the current folder
  QComboBox *fltcbbCmbFilter = nullptr;  // descriptions shown, masks as item data
  TAdvPanel *Panel1 = nullptr;
  TImageControl *ImgFormat = nullptr;
  QLabel *lbExtension = nullptr, *lblFilename = nullptr;
  QLineEdit *edtFilename = nullptr;
  TSTNBCButtonV2 *btSave = nullptr;
  TSTNBCButtonV2 *btnCancel = nullptr;  // beside Save: backs out without a result
  TAdvToolBarOfficeStyler *AdvToolBarOfficeStyler1 = nullptr;
  QSizeGrip *SizeGrip = nullptr;

  QFileSystemModel *Model = nullptr;
  QSortFilterProxyModel *Proxy = nullptr;

  QList<QWidget*> ControlList;
  QStringList HiddenFolders;  // full paths of folders not to list (any case)
  QStringList Results;        // chosen full names
  bool FirstClick = true;
  const THVKNls* Nls = nullptr;

  void SetLanguage(const THVKNls* nls);
  void SetSkin(const TModuleSkin* skin);
  // The filter list from "description|masks|description|masks...".
  void SetFilter(const QString& filter);
  // The current mask ("*.pdf"); "*.*" when there is none.
  QString CurrentMask() const;
  // Shows the file panel and the format's picture and extension for the current mask.
  void SetSaveFormat();
  void ListControls(QWidget* container);
  // Applies the mask and the hidden folders to the list again.
  void RefreshList();

  // The current folder (no trailing "/" except for "/" itself).
  QString CurrentFolder() const { return currentFolder_; }
  // Its item in Model.
  QModelIndex CurrentNode() const { return currentNode_; }
  void GoToFolder(const QString& folder);
  // Folder that the root-setting shortcuts and the parent button stop at.
  QString RootFolder() const { return root_; }
  // The view shown now (the list view or the details view).
  QAbstractItemView* ActiveView() const;

  void DoSave();
  // Whether the list shows the entry (folder: not hidden; file: its extension is in the mask).
  bool ShellListView1AddFolder(const QString& path, bool isFolder) const;

  // Handlers.
  void FormResize();
  void btnGoDesktopClick();
  void btnGoDocumentsClick();
  void btnGoComputerClick();
  void lis();  // the network shortcut
  void btnVisualFormatClick();
  void Icnesmoyennes1Click(int tag);
  void ShellListView1Click();
  void ShellListView1DblClick();
  void btnOpenClick();
  void btnCancelClick();
  void btnGoParentClick();
  void ShellTreeView1Change(const QModelIndex& node);
  void btSaveClick();
  void edtFilenameClick();
  // Enter saves, Escape closes without result; true when the key was one of them.
  bool ShellListView1KeyPress(int key);
  void btCreateFolderClick();

  // The folders the shortcuts open ("" for the network when there are no mounted shares).
  static QString DesktopFolder();
  static QString DocumentsFolder();
  static QString NetworkFolder();
  static QString DefaultFolder();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void CreateParams();
  void FillLookIn();
  void SetRoot(const QString& folder);
  template <class Body>
  void Guarded(const char* handler, Body&& body);

  TAnchorLayout anchors_;
  QString root_ = QStringLiteral("/");
  QString currentFolder_;            // of the hidden tree view's current item
  QPersistentModelIndex currentNode_;  // the same in the model
  bool filling_ = false;
};
