/*
 * Lets the operator pick a folder and type or click a file name, and leaves the full name in
 * Results. One file system model feeds a hidden tree directly and two visible views through a
 * sorting and filtering proxy. GoToFolder moves the tree's current node, and ShellTreeView1Change
 * reacts by storing the folder, refiltering, re-rooting both views and refilling the look-in box.
 * The save button, Enter and a double click on a file end in DoSave, which closes with 6;
 * cancelling closes with 2. The filter must be set before SetSaveFormat, which reads its mask.
 */
#include "app/ClientSaveDialog.h"

#include "app/AppHeaders.h"
#include "foundation/CommaText.h"
#include "foundation/Exception.h"
#include "foundation/Headers.h"
#include "foundation/HVKLog.h"
#include "foundation/widgets/AdvGlowButton.h"
#include "foundation/widgets/AdvPanel.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/FormPosition.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "foundation/widgets/SkinApply.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QSizeGrip>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTreeView>
#include <algorithm>

namespace ClientSaveDialog {
// The leading :: reaches the global function of the same name; without it, lookup would also find
// this wrapper.
void WriteRegistryString(const QString& key, const QString& name, const QString& value) {
  ::WriteRegistryString(key, name, value);
}
QString ReadRegistryString(const QString& key, const QString& name) { return ::ReadRegistryString(key, name); }
}  // namespace ClientSaveDialog

namespace {
// Pixels left free around the pager for the edge that paintEvent draws.
constexpr int kFrame = 1;
constexpr int kBottomStrip = 27;  // below the pager: room for the size grip
constexpr int kPanelHeight = 84;
constexpr int kShortcutWidth = 92;

// Folders first, then files; names without regard to case. Only the entries of the
// current folder are filtered, so the folders above it always map through.
class TShellFilter : public QSortFilterProxyModel {
public:
  TShellFilter(TfrmSaveDialog* dialog, QFileSystemModel* model) : QSortFilterProxyModel(dialog), dialog_(dialog), model_(model) {
    setSourceModel(model);
    // The file system model reads folders in the background, so entries arrive after the view is
    // rooted; dynamic sorting puts late ones in their place.
    setDynamicSortFilter(true);
    setSortCaseSensitivity(Qt::CaseInsensitive);
  }
  void Refilter() { invalidateFilter(); }

protected:
  // Until a first folder is chosen there is no current node and everything passes. Inside the
  // current folder, names starting with a dot are dropped first, then the dialog decides by hidden
  // folders and mask.
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    if (!dialog_->CurrentNode().isValid() || parent != dialog_->CurrentNode()) return true;
    const QModelIndex entry = model_->index(row, 0, parent);
    if (model_->fileName(entry).startsWith(QLatin1Char('.'))) return false;
    return dialog_->ShellListView1AddFolder(model_->filePath(entry), model_->isDir(entry));
  }
  // Folders come first because the proxy sorts in ascending order; a descending sort would put
  // them last.
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
    const bool leftDir = model_->isDir(left), rightDir = model_->isDir(right);
    if (leftDir != rightDir) return leftDir;
    if (left.column() == 0 || left.column() != right.column())
      return model_->fileName(left).compare(model_->fileName(right), Qt::CaseInsensitive) < 0;
    return QSortFilterProxyModel::lessThan(left, right);
  }

private:
  TfrmSaveDialog* dialog_;
  QFileSystemModel* model_;
};

// Folders are compared as text throughout, so they need one spelling: "/home/a//" becomes
// "/home/a". The size test keeps the root "/" from becoming empty.
QString withoutTrailingSlash(QString folder) {
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  return folder;
}

// Without focus, a click on the button leaves the keyboard with the name field or the list.
TAdvGlowButton* glowButton(QWidget* parent, const QString& caption) {
  auto* button = new TAdvGlowButton(parent);
  button->SetCaption(caption);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}
}  // namespace

// Handlers are called from Qt's event loop, which exceptions must not cross, so they end here as a
// log line naming the handler. A return inside the body leaves only the body, not the method that
// called Guarded.
template <class Body>
void TfrmSaveDialog::Guarded(const char* handler, Body&& body) {
  try {
    body();
  } catch (...) {
    WriteError(MethodPrefix("TfrmSaveDialog", handler) + CurrentExceptionMessage());
  }
}

// ---- Creation ----------------------------------------------------------------------------------

TfrmSaveDialog::TfrmSaveDialog(QWidget* parent) : QDialog(parent) {
  CreateParams();
  resize(kWidth, kHeight);
  setMinimumSize(kMinWidth, kMinHeight);
  AdvToolBarOfficeStyler1 = new TAdvToolBarOfficeStyler(this);
  AdvToolBarPager1 = new TAdvToolBarPager(this);
  AdvToolBarPager1->SetToolBarStyler(AdvToolBarOfficeStyler1);
  AdvToolBarPager1->setGeometry(kFrame, kFrame, kWidth - 2 * kFrame, kHeight - kBottomStrip);
  AdvToolBarPage1 = AdvToolBarPager1->Page();
  TAdvPage* page = AdvToolBarPage1;
  // The page size is worked out by hand, so the positions and anchors below don't depend on the
  // pager having laid out its page yet.
  const QSize pageSize(kWidth - 2 * kFrame, kHeight - kBottomStrip - TAdvToolBarPager::kCaptionHeight);
  page->resize(pageSize);

  lbSource = new QLabel(page);
  lbSource->setGeometry(8, 10, 92, 22);
  ShellComboBox1 = new QComboBox(page);
  ShellComboBox1->setEditable(false);
  ShellComboBox1->setGeometry(106, 8, 420, 26);
  btnGoParent = glowButton(page, QStringLiteral("\u2191"));
  btnGoParent->setGeometry(532, 8, 30, 26);
  btnVisualFormat = glowButton(page, QStringLiteral("\u2630"));
  btnVisualFormat->setGeometry(568, 8, 30, 26);
  btCreateFolder = glowButton(page, QStringLiteral("+"));
  btCreateFolder->setGeometry(604, 8, 30, 26);
  btCreateFolder->hide();  // as the form is defined

  pm1 = new QMenu(this);
  // The tag is kept twice: in the action's data, by which Icnesmoyennes1Click finds the item to
  // check, and in the lambda, which passes it on. Captions stay empty until SetLanguage.
  const auto viewItem = [this](int tag) {
    QAction* item = pm1->addAction(QString());
    item->setCheckable(true);
    item->setData(tag);
    connect(item, &QAction::triggered, this, [this, tag] { Icnesmoyennes1Click(tag); });
    return item;
  };
  Icnesmoyennes1 = viewItem(0);
  Petitesicnes1 = viewItem(1);
  Liste1 = viewItem(2);
  Dtails1 = viewItem(3);
  Icnesmoyennes1->setChecked(true);

  btnGoDesktop = glowButton(page, QStringLiteral("Bureau"));
  btnGoDocuments = glowButton(page, QStringLiteral("Documents"));
  btnGoComputer = glowButton(page, QStringLiteral("Ordinateur"));
  btnGoNetwork = glowButton(page, QStringLiteral("R\u00e9seau"));
  int top = 42;
  // A step of 70 is the height of 64 plus a gap of 6, so the buttons start at 42, 112, 182 and
  // 252. The network button is last, so hiding it leaves no hole.
  for (TAdvGlowButton* shortcut : {btnGoDesktop, btnGoDocuments, btnGoComputer, btnGoNetwork}) {
    shortcut->setGeometry(8, top, kShortcutWidth, 64);
    top += 70;
  }
  btnGoNetwork->setVisible(!NetworkFolder().isEmpty());

  Model = new QFileSystemModel(this);
  Model->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Drives);
  Model->setReadOnly(false);  // the new folder is renamed in place
  Model->setRootPath(QStringLiteral("/"));
  Proxy = new TShellFilter(this, Model);
  // A proxy keeps the source order until sort is called; from here on lessThan decides.
  Proxy->sort(0, Qt::AscendingOrder);

  ShellViews = new QStackedWidget(page);
  ShellListView1 = new QListView(ShellViews);
  ShellListView1->setModel(Proxy);
  ShellListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ShellListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ShellListView1->setWrapping(true);
  ShellListView1->setResizeMode(QListView::Adjust);
  ShellDetailsView = new QTreeView(ShellViews);
  ShellDetailsView->setModel(Proxy);
  ShellDetailsView->setRootIsDecorated(false);
  ShellDetailsView->setItemsExpandable(false);
  ShellDetailsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ShellDetailsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Both views share the proxy, so sorting by a header click here would reorder the list view as
  // well.
  ShellDetailsView->setSortingEnabled(false);
  ShellViews->addWidget(ShellListView1);
  ShellViews->addWidget(ShellDetailsView);
  // The 114 is the left edge of 106 plus 8 free on the right. The 20 is a gap of 10 above the
  // panel and 10 below it.
  ShellViews->setGeometry(106, 42, pageSize.width() - 114, pageSize.height() - 42 - kPanelHeight - 20);
  // Never shown: its current node serves as the dialog's current folder. It sits on the unfiltered
  // model, so a folder that the lists leave out can still be reached.
  ShellTreeView1 = new QTreeView(page);
  ShellTreeView1->setModel(Model);
  ShellTreeView1->hide();

  Panel1 = new TAdvPanel(page);
  Panel1->setGeometry(106, pageSize.height() - kPanelHeight - 10, pageSize.width() - 114, kPanelHeight);
  const int panelWidth = Panel1->width();
  ImgFormat = new TImageControl(Panel1);
  ImgFormat->setGeometry(8, 10, 64, 64);
  ImgFormat->SetStretch(true);
  lblFilename = new QLabel(Panel1);
  lblFilename->setGeometry(84, 12, 100, 22);
  edtFilename = new QLineEdit(Panel1);
  // Ends at panelWidth - 278, which is 4 before the extension label at panelWidth - 274.
  edtFilename->setGeometry(190, 10, panelWidth - 190 - 278, 26);
  lbExtension = new QLabel(Panel1);
  lbExtension->setGeometry(panelWidth - 274, 12, 56, 22);
  fltcbbCmbFilter = new QComboBox(Panel1);
  fltcbbCmbFilter->setGeometry(190, 46, panelWidth - 190 - 278, 26);
  btSave = new TSTNBCButtonV2(Panel1);
  btSave->setGeometry(panelWidth - 208, 10, 96, 62);
  btSave->OfficePaint = true;
  btnCancel = new TSTNBCButtonV2(Panel1);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(panelWidth - 106, 10, 96, 62);
  btnCancel->OfficePaint = true;
  btnCancel->SetTitleCaption(QStringLiteral("Cancel"));

  SizeGrip = new QSizeGrip(this);
  SizeGrip->resize(16, 16);

  // Anchors are taken against the size of the control's own parent: the page for the upper
  // controls and the panel, the panel for what lies in it. A control moved to another parent needs
  // the other size here.
  const QSize panelSize = Panel1->size();
  anchors_.Anchor(ShellComboBox1, akLeft | akTop | akRight, pageSize);
  for (QWidget* w : {static_cast<QWidget*>(btnGoParent), static_cast<QWidget*>(btnVisualFormat),
                     static_cast<QWidget*>(btCreateFolder)})
    anchors_.Anchor(w, akTop | akRight, pageSize);
  anchors_.Anchor(ShellViews, akLeft | akTop | akRight | akBottom, pageSize);
  anchors_.Anchor(Panel1, akLeft | akRight | akBottom, pageSize);
  anchors_.Anchor(edtFilename, akLeft | akTop | akRight, panelSize);
  anchors_.Anchor(fltcbbCmbFilter, akLeft | akTop | akRight, panelSize);
  anchors_.Anchor(lbExtension, akTop | akRight, panelSize);
  anchors_.Anchor(btSave, akTop | akRight, panelSize);
  anchors_.Anchor(btnCancel, akTop | akRight, panelSize);

  // Handlers.
  connect(btnGoDesktop, &QAbstractButton::clicked, this, [this] { btnGoDesktopClick(); });
  connect(btnGoDocuments, &QAbstractButton::clicked, this, [this] { btnGoDocumentsClick(); });
  connect(btnGoComputer, &QAbstractButton::clicked, this, [this] { btnGoComputerClick(); });
  connect(btnGoNetwork, &QAbstractButton::clicked, this, [this] { lis(); });
  connect(btnGoParent, &QAbstractButton::clicked, this, [this] { btnGoParentClick(); });
  connect(btnVisualFormat, &QAbstractButton::clicked, this, [this] { btnVisualFormatClick(); });
  connect(btCreateFolder, &QAbstractButton::clicked, this, [this] { btCreateFolderClick(); });
  connect(btSave, &TSTNBCButtonV2::OnClick, this, [this] { btSaveClick(); });
  connect(btnCancel, &TSTNBCButtonV2::OnClick, this, [this] { btnCancelClick(); });
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(ShellListView1),
                                  static_cast<QAbstractItemView*>(ShellDetailsView)}) {
    connect(view, &QAbstractItemView::clicked, this, [this] { ShellListView1Click(); });
    connect(view, &QAbstractItemView::doubleClicked, this, [this] { ShellListView1DblClick(); });
    view->installEventFilter(this);
  }
  // Must follow setModel, which gives the view a new selection model; a connection made earlier
  // would stay with the old one.
  connect(ShellTreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& node) { ShellTreeView1Change(node); });
  // activated comes only from the operator's choice, unlike currentIndexChanged, so refilling the
  // box in FillLookIn doesn't start another change of folder.
  connect(ShellComboBox1, &QComboBox::activated, this, [this](int index) {
    Guarded("ShellComboBox1Change", [&] { GoToFolder(ShellComboBox1->itemData(index).toString()); });
  });
  connect(fltcbbCmbFilter, &QComboBox::currentIndexChanged, this,
          [this] { Guarded("fltcbbCmbFilterChange", [&] { RefreshList(); }); });
  ShellComboBox1->installEventFilter(this);
  edtFilename->installEventFilter(this);

  // FormCreate.
  Guarded("FormCreate", [&] {
    // Runs after the connections above, since the current folder is stored by ShellTreeView1Change
    // and not by GoToFolder itself. A remembered folder that no longer exists is passed over.
    const QString last = ClientSaveDialog::ReadRegistryString(RegistryKey, QStringLiteral("LastSavePath"));
    const bool remembered = !last.trimmed().isEmpty() && QFileInfo(last).isDir();
    GoToFolder(remembered ? last : DefaultFolder());
  });
  // An exception in the first attempt was only logged and may have left no folder, so the default
  // gets a second try.
  if (CurrentFolder().isEmpty()) Guarded("FormCreate", [&] { GoToFolder(DefaultFolder()); });
  // Has to come after the last control is made: SetSkin styles just what is in this list.
  ListControls(AdvToolBarPager1);
  CentreOnMainForm(*this);
}

TfrmSaveDialog::~TfrmSaveDialog() {
  // FormDestroy: the lists go with the object.
  ControlList.clear();
  HiddenFolders.clear();
  Results.clear();
}

void TfrmSaveDialog::CreateParams() {
  // Frameless with a painted edge and a size grip: no window manager is needed to resize.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

// Goes depth first and lists a control before its children. The pointers are borrowed; the parent
// widgets own the controls.
void TfrmSaveDialog::ListControls(QWidget* container) {
  if (!container) return;
  for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    ControlList.append(child);
    ListControls(child);
  }
}

// ---- Language, skin and format ----------------------------------------------------------------

void TfrmSaveDialog::SetLanguage(const THVKNls* nls) {
  // Kept for the error messages of DoSave and btCreateFolderClick, so the table must outlive the
  // dialog.
  Nls = nls;
  const QString caption = WriteLanguage(nls, 700);
  setWindowTitle(caption);
  AdvToolBarPager1->SetCaption(caption);
  lbSource->setText(WriteLanguage(nls, 701));
  Icnesmoyennes1->setText(WriteLanguage(nls, 702));
  Petitesicnes1->setText(WriteLanguage(nls, 703));
  Liste1->setText(WriteLanguage(nls, 704));
  Dtails1->setText(WriteLanguage(nls, 705));
  btnGoDesktop->SetCaption(WriteLanguage(nls, 706));
  btnGoDocuments->SetCaption(WriteLanguage(nls, 707));
  btnGoComputer->SetCaption(WriteLanguage(nls, 708));
  btnGoNetwork->SetCaption(WriteLanguage(nls, 709));
  btSave->SetTitleCaption(WriteLanguage(nls, 710));
  btnCancel->SetTitleCaption(WriteLanguage(nls, 713));
  lblFilename->setText(WriteLanguage(nls, 711));
  // Replaces whatever the field holds with the proposed name, so this belongs before the operator
  // starts typing.
  edtFilename->setText(WriteLanguage(nls, 712));
}

void TfrmSaveDialog::SetSkin(const TModuleSkin* skin) {
  if (!skin) return;
  try {
    ApplyToOfficeStyler(*skin, *AdvToolBarOfficeStyler1);
    // Controls of other types, such as the line edit and the combo boxes, pass through the chain
    // unstyled.
    for (QWidget* control : ControlList) {
      if (auto* label = qobject_cast<QLabel*>(control)) ApplyToLabel(*skin, *label);
      else if (auto* panel = qobject_cast<TAdvPanel*>(control)) ApplyToAdvPanel(*skin, *panel);
      else if (auto* button = qobject_cast<TSTNBCButtonV2*>(control)) ApplyToSTNBCButton(*skin, *button);
      else if (auto* glow = qobject_cast<TAdvGlowButton*>(control)) ApplyToGlowButton(*skin, *glow);
    }
    QPalette palette = this->palette();
    // Reads the panel's colour after the loop has put the skin on it; done earlier, the window
    // would take the previous colour.
    palette.setColor(QPalette::Window, ColorToQColor(Panel1->Props().Color));
    setPalette(palette);
    setAutoFillBackground(true);
  } catch (...) {
    // A skin that does not apply leaves the built-in look.
  }
}

void TfrmSaveDialog::SetFilter(const QString& filter) {
  // Blocked because clearing and filling change the current index, and each change would refilter
  // the list; RefreshList runs once at the end instead.
  fltcbbCmbFilter->blockSignals(true);
  fltcbbCmbFilter->clear();
  const QStringList parts = filter.split(QLatin1Char('|'));
  // "PDF|*.pdf|TIFF|*.tif" gives two items, with the masks as their data. A last part without a
  // partner is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) fltcbbCmbFilter->addItem(parts[i], parts[i + 1]);
  fltcbbCmbFilter->setCurrentIndex(fltcbbCmbFilter->count() > 0 ? 0 : -1);
  fltcbbCmbFilter->blockSignals(false);
  RefreshList();
}

QString TfrmSaveDialog::CurrentMask() const {
  const QString mask = fltcbbCmbFilter->currentData().toString();
  return mask.isEmpty() ? QStringLiteral("*.*") : mask;
}

void TfrmSaveDialog::SetSaveFormat() {
  try {
    // Takes three characters after the "*.": "*.pdf" gives PDF and "*.jpg;*.jpeg" gives JPG. For
    // "*.*" the result is "*", which matches no entry, so picture and extension stay as they are.
    const QString format = CurrentMask().mid(2, 3).toUpper();
    const QSize page = AdvToolBarPage1->size();
    Panel1->move(Panel1->x(), page.height() - Panel1->height() - 10);
    Panel1->show();
    ShellViews->setGeometry(ShellViews->x(), ShellViews->y(), ShellViews->width(),
                            Panel1->y() - 10 - ShellViews->y());
    // Both were just placed by hand, so their anchors are taken again; the old ones would put them
    // back at the next resize.
    anchors_.Anchor(Panel1, akLeft | akRight | akBottom, page);
    anchors_.Anchor(ShellViews, akLeft | akTop | akRight | akBottom, page);
    static const struct {
      const char* format;
      const char* picture;
      const char* extension;
    } formats[] = {{"PDF", "Scan_SaveDialog_ImagePDF.png", ".pdf"},
                   {"TIF", "Scan_SaveDialog_ImageTIF.png", ".tif"},
                   {"PNG", "Scan_SaveDialog_ImagePNG.png", ".png"},
                   {"JPG", "Scan_SaveDialog_ImageJPG.png", ".jpg"}};
    for (const auto& f : formats) {
      if (format != QLatin1String(f.format)) continue;
      ImgFormat->SetPicture(QPixmap(GetImagesDirectory() + QLatin1String(f.picture)));
      lbExtension->setText(QLatin1String(f.extension));
    }
  } catch (...) {
    // The panel keeps its previous look.
  }
}

// The cast holds because the constructor puts a TShellFilter into Proxy; a different proxy class
// there would break it.
void TfrmSaveDialog::RefreshList() { static_cast<TShellFilter*>(Proxy)->Refilter(); }

bool TfrmSaveDialog::ShellListView1AddFolder(const QString& path, bool isFolder) const {
  if (isFolder) {
    // Whole paths are compared without regard to case, so a hidden "/Data/" matches "/data" but
    // not "/data/sub".
    const QString upper = path.toUpper();
    for (const QString& hidden : HiddenFolders)
      if (withoutTrailingSlash(hidden).toUpper() == upper) return false;
    return true;
  }
  const QString mask = CurrentMask();
  // Needs its own case: it lets names without a dot through, and its text contains no real
  // extension for the test below to find.
  if (mask == QLatin1String("*.*")) return true;
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;  // an empty extension occurs nowhere
  // For the mask "*.jpg;*.jpeg", "scan.Jpeg" gives ".JPEG", which is found in "*.JPG;*.JPEG", so
  // one test covers a mask with several patterns.
  return mask.toUpper().contains(name.mid(dot).toUpper());
}

// ---- Folders -----------------------------------------------------------------------------------

QString TfrmSaveDialog::DesktopFolder() {
  return withoutTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}
QString TfrmSaveDialog::DocumentsFolder() {
  // Qt names ~/Documents even where it was never made: the home folder then.
  const QString documents = withoutTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : withoutTrailingSlash(QDir::homePath());
}
// GVfs mounts network shares under this folder of the session. An empty result means there are
// none, which hides the network button and leaves the folder out of the look-in box.
QString TfrmSaveDialog::NetworkFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty()) return QString();
  const QString shares = withoutTrailingSlash(runtime) + QStringLiteral("/gvfs");
  return QFileInfo(shares).isDir() ? shares : QString();
}
QString TfrmSaveDialog::DefaultFolder() {
  const QString desktop = DesktopFolder();
  return QFileInfo(desktop).isDir() ? desktop : withoutTrailingSlash(QDir::homePath());
}

// Throws for anything that isn't an existing folder, so callers need a Guarded around it. The
// stored folder changes only through ShellTreeView1Change.
void TfrmSaveDialog::GoToFolder(const QString& folder) {
  const QString path = withoutTrailingSlash(QDir::cleanPath(folder));
  if (!QFileInfo(path).isDir()) throw Exception(QStringLiteral("Not a folder: ") + folder);
  const QModelIndex node = Model->index(path);
  if (!node.isValid()) throw Exception(QStringLiteral("Not a folder: ") + folder);
  // Setting the same index again emits no signal, so the handler is called directly. SetRoot needs
  // this when the folder stays the same but the root changes, and btCreateFolderClick uses it to
  // refresh the view.
  if (ShellTreeView1->currentIndex() == node) {
    ShellTreeView1Change(node);
    return;
  }
  ShellTreeView1->setCurrentIndex(node);  // ShellTreeView1Change follows
}

void TfrmSaveDialog::SetRoot(const QString& folder) {
  // Set before the move, because ShellTreeView1Change and FillLookIn compare the folder with the
  // root to limit the parent button and the chain.
  root_ = withoutTrailingSlash(folder);
  GoToFolder(root_);
}

// The two views share the proxy but not their selection or current item, so handlers must ask for
// the one on show.
QAbstractItemView* TfrmSaveDialog::ActiveView() const {
  return ShellViews->currentWidget() == ShellDetailsView ? static_cast<QAbstractItemView*>(ShellDetailsView)
                                                         : static_cast<QAbstractItemView*>(ShellListView1);
}

void TfrmSaveDialog::FillLookIn() {
  filling_ = true;
  ShellComboBox1->clear();
  const QString folder = CurrentFolder();
  // The current folder and its parents, up to the root (or "/" when it lies outside).
  const bool underRoot = folder == root_ || folder.startsWith(root_ == QLatin1String("/") ? root_ : root_ + '/');
  // The added slash keeps "/home/ab" from counting as below a root "/home/a"; the root "/" already
  // ends in one. Outside the root, the chain goes up to "/".
  const QString stop = underRoot ? root_ : QStringLiteral("/");
  QStringList chain;
  // With root "/home/a" and folder "/home/a/b/c" the chain becomes /home/a, /home/a/b,
  // /home/a/b/c. The test for "/" ends the walk for certain, as the parent of "/" is "/" again.
  for (QString walk = folder;; walk = withoutTrailingSlash(QFileInfo(walk).path())) {
    chain.prepend(walk);
    if (walk == stop || walk == QLatin1String("/")) break;
  }
  for (qsizetype depth = 0; depth < chain.size(); ++depth) {
    const QString& walk = chain[depth];
    const QString name = walk == QLatin1String("/") ? walk : QFileInfo(walk).fileName();
    // Two spaces per level show the depth, while the full path travels as item data; that is what
    // a choice in the box goes by.
    ShellComboBox1->addItem(QString(depth * 2, QLatin1Char(' ')) + name, walk);
  }
  // Noted before the shortcuts are added: the current folder is the last of the chain, not the
  // last of the box.
  const int currentItem = ShellComboBox1->count() - 1;
  for (const QString& shortcut : {DesktopFolder(), DocumentsFolder(), QStringLiteral("/"), NetworkFolder()}) {
    // findData leaves out a shortcut that the chain or an earlier shortcut already lists.
    if (shortcut.isEmpty() || !QFileInfo(shortcut).isDir() || ShellComboBox1->findData(shortcut) >= 0) continue;
    ShellComboBox1->addItem(shortcut, shortcut);
  }
  ShellComboBox1->setCurrentIndex(currentItem);
  filling_ = false;
}

// ---- Handlers ----------------------------------------------------------------------------------

void TfrmSaveDialog::FormResize() {
  AdvToolBarPager1->setGeometry(kFrame, kFrame, width() - 2 * kFrame, height() - kBottomStrip);
  // Read after the pager has its new size. The page goes before the panel, since it sets the
  // panel's width, from which the panel's own controls are then placed.
  const QSize page = AdvToolBarPage1->size();
  anchors_.Apply(AdvToolBarPage1, page);
  anchors_.Apply(Panel1, Panel1->size());
  SizeGrip->move(width() - SizeGrip->width() - 2, height() - SizeGrip->height() - 2);
}

void TfrmSaveDialog::btnGoDesktopClick() {
  Guarded("btnGoDesktopClick", [&] { SetRoot(DesktopFolder()); });
}
void TfrmSaveDialog::btnGoDocumentsClick() {
  Guarded("btnGoDocumentsClick", [&] { SetRoot(DocumentsFolder()); });
}
void TfrmSaveDialog::btnGoComputerClick() {
  Guarded("btnGoComputerClick", [&] { SetRoot(QStringLiteral("/")); });
}
void TfrmSaveDialog::lis() {
  Guarded("lis", [&] {
    // Looked up again at the click, as the shares may have gone since the button was shown.
    const QString shares = NetworkFolder();
    if (!shares.isEmpty()) SetRoot(shares);
  });
}

void TfrmSaveDialog::btnVisualFormatClick() {
  Guarded("btnVisualFormatClick", [&] {
    // The menu wants screen coordinates, while the button's are relative to the page, so the
    // dialog's position is added.
    const QPoint at(btnVisualFormat->x() + x() + 10, btnVisualFormat->y() + y() + btnVisualFormat->height() + 30);
    pm1->popup(at);
  });
}

void TfrmSaveDialog::Icnesmoyennes1Click(int tag) {
  Guarded("Icnesmoyennes1Click", [&] {
    // Sets the four checks afresh: Qt toggles the clicked item, so a click on the one already
    // checked would leave none checked.
    for (QAction* item : {Icnesmoyennes1, Petitesicnes1, Liste1, Dtails1}) item->setChecked(item->data().toInt() == tag);
    switch (tag) {
      case 0:
      case 1:
        ShellListView1->setViewMode(QListView::IconMode);
        ShellListView1->setIconSize(tag == 0 ? QSize(48, 48) : QSize(16, 16));
        ShellListView1->setGridSize(tag == 0 ? QSize(96, 80) : QSize(140, 24));
        ShellViews->setCurrentWidget(ShellListView1);
        break;
      case 2:
        ShellListView1->setViewMode(QListView::ListMode);
        ShellListView1->setIconSize(QSize(16, 16));
        // An empty size switches off the grid that the icon modes set.
        ShellListView1->setGridSize(QSize());
        ShellListView1->setFlow(QListView::TopToBottom);
        ShellViews->setCurrentWidget(ShellListView1);
        break;
      case 3:
        ShellViews->setCurrentWidget(ShellDetailsView);
        break;
      default:
        break;
    }
    QAbstractItemView* view = ActiveView();
    view->setRootIndex(Proxy->mapFromSource(Model->index(CurrentFolder())));
  });
}

void TfrmSaveDialog::ShellListView1Click() {
  Guarded("ShellListView1Click", [&] {
    QStringList names;
    QModelIndexList items = ActiveView()->selectionModel()->selectedIndexes();
    // The selection comes in no fixed order; sorted, the names follow the rows on screen.
    std::sort(items.begin(), items.end());
    for (const QModelIndex& item : items) {
      // The details view selects whole rows, with one index per column; column 0 alone gives a
      // file once.
      if (item.column() != 0) continue;
      const QModelIndex entry = Proxy->mapToSource(item);
      if (!Model->isDir(entry)) names.append(Model->fileName(entry));
    }
    // With no file selected, for instance after a click on a folder, the typed name stays.
    if (names.size() == 1) edtFilename->setText(names.first());
    else if (names.size() > 1) edtFilename->setText(CommaText(names));
  });
}

void TfrmSaveDialog::ShellListView1DblClick() {
  Guarded("ShellListView1DblClick", [&] {
    const QModelIndex item = ActiveView()->currentIndex();
    if (!item.isValid()) return;
    const QModelIndex entry = Proxy->mapToSource(item);
    // A folder is entered. For a file, the first click of the pair has already put its name in the
    // field, so saving can use it.
    if (Model->isDir(entry)) GoToFolder(Model->filePath(entry));
    else btnOpenClick();
  });
}

void TfrmSaveDialog::btnOpenClick() {
  Guarded("btnOpenClick", [&] { DoSave(); });
}

void TfrmSaveDialog::btnCancelClick() { done(2); }

void TfrmSaveDialog::btnGoParentClick() {
  Guarded("btnGoParentClick", [&] {
    const QString folder = CurrentFolder();
    // The root is the upper limit: after the documents shortcut this button doesn't climb above
    // that folder, though the look-in box can still leave it.
    if (folder.isEmpty() || folder == root_ || folder == QLatin1String("/")) return;
    GoToFolder(QFileInfo(folder).path());
  });
}

void TfrmSaveDialog::ShellTreeView1Change(const QModelIndex& node) {
  Guarded("ShellTreeView1Change", [&] {
    const QString folder = node.isValid() ? withoutTrailingSlash(Model->filePath(node)) : QString();
    btnGoParent->setEnabled(!folder.isEmpty() && folder != root_ && folder != QLatin1String("/"));
    if (folder.isEmpty()) return;
    // Folder and node must be stored before RefreshList, as the filter applies the mask and the
    // hidden folders to the children of the current node only.
    currentFolder_ = folder;
    currentNode_ = Model->index(folder);
    RefreshList();
    // Mapped after the refilter, so the index fits the proxy's new state. Both views get it, which
    // lets the operator switch views without another change of folder.
    const QModelIndex shown = Proxy->mapFromSource(Model->index(folder));
    ShellListView1->setRootIndex(shown);
    ShellDetailsView->setRootIndex(shown);
    // The model reads a folder's entries only on demand, so they are asked for here.
    Model->fetchMore(Model->index(folder));
    FillLookIn();
  });
}

void TfrmSaveDialog::btSaveClick() { btnOpenClick(); }

void TfrmSaveDialog::edtFilenameClick() {
  // The first click selects the whole proposed name so that typing replaces it; later clicks just
  // place the cursor.
  if (!FirstClick) return;
  edtFilename->selectAll();
  FirstClick = false;
}

// True means the key is used up, and both callers then keep it from going further.
bool TfrmSaveDialog::ShellListView1KeyPress(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    btSaveClick();
    return true;
  }
  if (key == Qt::Key_Escape) {
    done(2);
    return true;
  }
  return false;
}

void TfrmSaveDialog::DoSave() {
  try {
    setResult(0);
    const QString text = edtFilename->text();
    const QString folder = CurrentFolder();
    if (!text.trimmed().isEmpty()) {
      // An invalid name brings up the message and adds nothing, so with Results empty the method
      // returns below and the dialog stays open.
      if (IsValidFileName(text)) {
        // The root already ends in a slash: "/" and "scan" give "/scan", "/home/a" and "scan" give
        // "/home/a/scan".
        Results.append(folder == QLatin1String("/") ? folder + text : folder + QLatin1Char('/') + text);
      } else {
        ShowMessageDialog(0, WriteLanguage(Nls, 9048));
      }
    }
    if (Results.isEmpty()) return;
    // The known extensions are taken off the name (the output adds its own); only the name:
    // the folder part is never changed.
    QString& first = Results.first();
    // For "/home/v1.tif/scan.PDF" the name is "scan.PDF" and its extension ".PDF", so the result
    // is "/home/v1.tif/scan". Splitting at the last slash first keeps the dot in the folder from
    // being taken for the extension.
    const qsizetype slash = first.lastIndexOf(QLatin1Char('/'));
    QString name = first.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot).trimmed();
    static const QStringList known = {".JPG", ".JPEG", ".PNG", ".PDF", ".TIF", ".TIFF"};
    if (!extension.isEmpty() && known.contains(extension.toUpper())) {
      name.remove(extension, Qt::CaseSensitive);
      first = first.left(slash + 1) + name;
    }
    // Closed before the folder is remembered, so a failed registry write is logged but the save
    // still counts.
    done(6);
    ClientSaveDialog::WriteRegistryString(RegistryKey, QStringLiteral("LastSavePath"), folder);
  } catch (...) {
    WriteError(MethodPrefix("TfrmSaveDialog", "DoSave") + CurrentExceptionMessage());
  }
}

void TfrmSaveDialog::btCreateFolderClick() {
  Guarded("btCreateFolderClick", [&] {
    const QString folder = CurrentFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
      ShowMessageDialog(0, WriteLanguage(Nls, 9006));
      return;
    }
    const QString base = folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
    // GetUniqueFolderName is given a full path, while mkdir wants a bare name below its parent
    // index, hence the fileName.
    const QString name = QFileInfo(GetUniqueFolderName(base + QStringLiteral("New folder"))).fileName();
    // Made through the model rather than on disk directly, because this returns the index that the
    // renaming below needs.
    const QModelIndex created = Model->mkdir(Model->index(folder), name);
    if (!created.isValid()) throw Exception(QStringLiteral("I/O error: can not create the folder ") + base + name);
    GoToFolder(folder);
    QAbstractItemView* view = ActiveView();
    const QModelIndex item = Proxy->mapFromSource(created);
    view->setCurrentIndex(item);
    // Opens the editor from code, which works although the views have no edit triggers of their
    // own. The model must not be read-only for this.
    view->edit(item);
  });
}

// ---- Events ------------------------------------------------------------------------------------

bool TfrmSaveDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    // Catches Enter and Esc before the views, the look-in box or the name field can act on them.
    if (ShellListView1KeyPress(static_cast<QKeyEvent*>(event)->key())) return true;
  } else if (watched == edtFilename && event->type() == QEvent::MouseButtonRelease) {
    // Done on release, because the press places the cursor and would undo a selection made before
    // it.
    edtFilenameClick();
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmSaveDialog::keyPressEvent(QKeyEvent* event) {
  // Tried before QDialog, whose own handling of Esc would close with 0 instead of 2.
  if (!ShellListView1KeyPress(event->key())) QDialog::keyPressEvent(event);
}

// Qt holds back the resize event of a hidden window until it is shown, so the resize in the
// constructor doesn't reach FormResize before the controls exist.
void TfrmSaveDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FormResize();
}

void TfrmSaveDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  painter.setPen(ColorToQColor(AdvToolBarOfficeStyler1->Props().BorderColor));
  painter.setBrush(Qt::NoBrush);
  // The half-pixel offset centres the one-pixel pen on the outermost pixels: at a width of 100 the
  // lines run at 0.5 and 99.5, inside the strip that kFrame leaves free.
  painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
}
