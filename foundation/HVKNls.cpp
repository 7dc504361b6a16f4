/*
 * Turns the bytes of a language file into a table of texts and answers look-ups from it, and
 * builds the paths of the resource folders. LoadFromFile decodes and splits the file, then hands
 * the lines to LoadFromStrings, which fills the table and sets the section that later look-ups
 * use. A text that cannot be found comes back as a visible marker, not as an error.
 */
#include "foundation/HVKNls.h"

#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/Headers.h"
#include "foundation/Windows1252.h"
#include "platform/paths/Paths.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {
// A code from outside (shared block, registry) as one plain folder and file name part.
QString plainName(QString code) {
  code.replace(u'\\', u'/');
  // Keeps what follows the last separator: "..\..\FR" becomes "../../FR" and then "FR", so the
  // code cannot lead out of the language folder.
  code = code.mid(code.lastIndexOf(u'/') + 1);
  while (code.contains(QLatin1String(".."))) code.remove(QLatin1String(".."));
  return code;
}
}  // namespace

THVKNls::THVKNls() = default;

QString THVKNls::DecodeLanguageFile(const QByteArray& bytes) {
  QByteArrayView view(bytes);
  if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  // The decoder does its work when the result is converted to QString, so hasError has a meaning
  // only after this line.
  QString text = utf8(view);
  if (!utf8.hasError()) return text;
  return FromWindows1252(view.toByteArray());
}

void THVKNls::LoadFromFile(const QString& fileName, const QString& section) {
  if (!HVKFileExists(fileName)) {
    table_.Clear();
    return;
  }
  FileName = fileName;
  // CR LF must come first in the pattern, or such a line end would count as two breaks.
  static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
  LoadFromStrings(DecodeLanguageFile(HVKLoadTextFile(fileName)).split(lineEnd), section);
}

void THVKNls::LoadFromStrings(const QStringList& lines, const QString& section) {
  table_.LoadFromLines(lines);
  Section = section.isEmpty() ? QStringLiteral("NLS") : section;
  LanguageName = table_.ReadString(QStringLiteral("NLS"), QStringLiteral("LanguageName"));
  LanguageCode = table_.ReadString(QStringLiteral("NLS"), QStringLiteral("LanguageCode"));
}

// Pads to four digits without cutting longer numbers: 12 gives "0012", 12345 gives "12345".
QString THVKNls::GetText(int number) const { return GetTextByKey(QString::asprintf("%4.4d", number)); }

QString THVKNls::GetTextByKey(const QString& key) const {
  // Both values go in with one arg call, so a "%2" inside the key is not taken for a placeholder.
  const QString marker = QStringLiteral("%1#%2").arg(key, Section);
  try {
    if (!table_.ValueExists(Section, key)) return marker;
    QString text = table_.ReadString(Section, key);
    text.replace(QLatin1String("\\r"), QLatin1String("\r\n"));
    text.replace(QLatin1String("\\s"), QLatin1String(" "));
    return text;
  } catch (...) {
    return marker;
  }
}

QString WriteLanguage(const THVKNls* table, int number) {
  try {
    if (table) return table->GetText(number);
    return QString::asprintf("%.4d#nil", number);
  } catch (...) {
    throw Exception(QStringLiteral("[WriteLanguage/]..") + CurrentExceptionMessage());
  }
}

QString GetNLSDirectory() { return Paths::ProgramFolder() + QStringLiteral("NLS/"); }

QString GetNLSFileName(const QString& code) {
  const QString name = plainName(code);
  // Code "FR" gives "FR/FR_" plus the program name and ".nls" below the language folder.
  return GetNLSDirectory() + name + QLatin1Char('/') + name + QLatin1Char('_') + ProgramName +
         QStringLiteral(".nls");
}

QString GetDefaultSkinFileName() {
  return HVKRelativeToFullPath(QStringLiteral("../Common/Skins/Default.skin"), Paths::ProgramFolder());
}

QString GetImagesDirectory() { return Paths::ProgramFolder() + QStringLiteral("Images/"); }
