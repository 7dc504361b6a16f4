// qp-output-job [OPTION...] PAGE...: fills one output job from its arguments and runs
// Process, as the generator thread does for each document. On success prints the files
// produced ("GeneratedFile=", "CopyFile=", "AttachedFile=", "DocId=" lines).
//
// Page options apply to the next PAGE only:
//   --kind N (0 page, 1 separator, 2 attachment start)  --keep  --barcode TEXT
//   --rotate DEGREES (repeatable: one action each)
// Job options:
//   --work FOLDER (default ./Document0/)  --name TEXT  --format N  --destination N
//   --atf-format N  --thumbs  --copy  --color-mode N  --jpeg-quality N
//   --basket-name TEXT  --basket-type N  --user LOGIN  --first-name --last-name --email TEXT
//   --doc-status TEXT  --doc-barcode TEXT  --separator-code TEXT  --storage-path TEXT
//   --base-root TEXT  --comment TEXT  --var NAME=VALUE (repeatable)  --mail-action N
//   --mail-limit "yyyy-mm-dd hh:nn:ss"  --mail-urgent  --mail-confidential
//   --pre-processing XML  --origin TEXT
//   --data-folder FOLDER (default the per-user data folder)  --log-folder FOLDER
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "foundation/Headers.h"
#include "output/Processing.h"
#include "platform/paths/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

namespace {

int Usage(const QString& why) {
  std::fprintf(stderr, "qp-output-job: %s\nusage: qp-output-job [OPTION...] PAGE... (see the source)\n",
               why.toLocal8Bit().constData());
  return 2;
}

QString WithSlash(QString folder) {
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  TScanDocument job;
  job.Origin = ProductName;
  QString work = QDir::currentPath() + QStringLiteral("/Document0/");
  QString dataFolder = Paths::UserDataFolder();
  QString logFolder;
  // What the next page gets.
  auto page = std::make_unique<TFinalImageElement>();
  auto actions = std::make_unique<TScanDocument::TActionList>();
  bool ok = true;

  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    auto value = [&]() -> QString {
      if (i + 1 >= args.size()) {
        ok = false;
        return QString();
      }
      return args[++i];
    };
    auto number = [&]() -> qint32 {
      bool good = false;
      const qint32 n = value().toInt(&good);
      if (!good) ok = false;
      return n;
    };
    if (!a.startsWith(QLatin1String("--"))) {
      page->FileName = a;
      job.Pages.push_back(std::move(page));
      job.PageActions.push_back(actions->empty() ? nullptr : std::move(actions));
      page = std::make_unique<TFinalImageElement>();
      actions = std::make_unique<TScanDocument::TActionList>();
    } else if (a == QLatin1String("--kind")) {
      page->PageKind = quint8(number());
    } else if (a == QLatin1String("--keep")) {
      page->KeepPage = true;
    } else if (a == QLatin1String("--barcode")) {
      page->Barcode = value();
    } else if (a == QLatin1String("--rotate")) {
      actions->push_back(TUserAction{uaRotation, number()});
    } else if (a == QLatin1String("--work")) {
      work = WithSlash(value());
    } else if (a == QLatin1String("--name")) {
      job.DocumentName = value();
    } else if (a == QLatin1String("--format")) {
      job.OutputFormat = number();
    } else if (a == QLatin1String("--destination")) {
      job.Destination = number();
    } else if (a == QLatin1String("--atf-format")) {
      job.AtfFormat = number();
    } else if (a == QLatin1String("--thumbs")) {
      job.GenerateThumbnails = true;
    } else if (a == QLatin1String("--copy")) {
      job.GenerateCopy = true;
    } else if (a == QLatin1String("--color-mode")) {
      job.ColorMode = number();
    } else if (a == QLatin1String("--jpeg-quality")) {
      job.JpegQuality = number();
    } else if (a == QLatin1String("--basket-name")) {
      job.BasketName = value();
    } else if (a == QLatin1String("--basket-type")) {
      job.BasketType = number();
    } else if (a == QLatin1String("--user")) {
      job.UserLogin = job.UserName = value();
    } else if (a == QLatin1String("--first-name")) {
      job.UserFirstName = value();
    } else if (a == QLatin1String("--last-name")) {
      job.UserLastName = value();
    } else if (a == QLatin1String("--email")) {
      job.UserEmail = value();
    } else if (a == QLatin1String("--doc-status")) {
      job.DocStatus = value();
    } else if (a == QLatin1String("--doc-barcode")) {
      job.Barcode = value();
    } else if (a == QLatin1String("--separator-code")) {
      job.SeparatorCode = value();
    } else if (a == QLatin1String("--storage-path")) {
      job.StoragePath = value();
    } else if (a == QLatin1String("--base-root")) {
      job.BaseRoot = value();
    } else if (a == QLatin1String("--comment")) {
      job.Comment = value();
    } else if (a == QLatin1String("--var")) {
      const QString v = value();
      const qsizetype eq = v.indexOf(QLatin1Char('='));
      if (eq <= 0) ok = false;
      auto variable = std::make_unique<Headers::TDocVariable>();
      variable->Name = v.left(eq);
      variable->Value = v.mid(eq + 1);
      job.IndexVariables.push_back(std::move(variable));
    } else if (a == QLatin1String("--mail-action")) {
      job.MailAction = number();
    } else if (a == QLatin1String("--mail-limit")) {
      job.MailLimit = QDateTime::fromString(value(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      job.MailLimitSet = job.MailLimit.isValid();
      if (!job.MailLimitSet) ok = false;
    } else if (a == QLatin1String("--mail-urgent")) {
      job.MailUrgent = true;
    } else if (a == QLatin1String("--mail-confidential")) {
      job.MailConfidential = true;
    } else if (a == QLatin1String("--pre-processing")) {
      job.PreProcessing = true;
      job.PreProcessingXml = value();
    } else if (a == QLatin1String("--origin")) {
      job.Origin = value();
    } else if (a == QLatin1String("--data-folder")) {
      dataFolder = WithSlash(value());
    } else if (a == QLatin1String("--log-folder")) {
      logFolder = value();
    } else {
      return Usage(QStringLiteral("unknown option ") + a);
    }
    if (!ok) return Usage(QStringLiteral("bad or missing value for ") + a);
  }

  // The index values start with the document's barcode, as the workspace gives them.
  if (job.IndexVariables.empty() || job.IndexVariables.front()->Name != QLatin1String("sys_Barcode")) {
    auto barcode = std::make_unique<Headers::TDocVariable>();
    barcode->Name = QStringLiteral("sys_Barcode");
    barcode->Value = job.Barcode;
    barcode->IsSystem = true;
    job.IndexVariables.insert(job.IndexVariables.begin(), std::move(barcode));
  }
  job.WorkFolder = work;
  job.ThumbsFolder = work + QStringLiteral("Thumbs/");
  DataFolder = dataFolder;
  try {
    if (!logFolder.isEmpty()) InitializeLogs(logFolder);
    job.Process();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", ExceptionMessage(e).toLocal8Bit().constData());
    return 1;
  }
  std::printf("GeneratedFile=%s\n", job.GeneratedFile.toLocal8Bit().constData());
  if (!job.CopyFile.isEmpty()) std::printf("CopyFile=%s\n", job.CopyFile.toLocal8Bit().constData());
  for (const QString& file : job.AttachedFiles)
    std::printf("AttachedFile=%s\n", file.toLocal8Bit().constData());
  if (!job.DocId.isEmpty()) std::printf("DocId=%s\n", job.DocId.toLocal8Bit().constData());
  return 0;
}
