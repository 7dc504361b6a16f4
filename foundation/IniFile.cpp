#include "foundation/IniFile.h"

#include <QFile>
#include <QRegularExpression>

#include <climits>

namespace {
// Names are matched with ASCII letters folded only, so that no locale changes a match.
QString fold(const QString& name) {
  QString folded = name;
  for (QChar& c : folded)
    if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(c.unicode() + ('a' - 'A'));
  return folded;
}

QString unquote(const QString& value) {
  if (value.size() >= 2) {
    const QChar first = value.front();
    if ((first == u'"' || first == u'\'') && value.back() == first)
      return value.mid(1, value.size() - 2);
  }
  return value;
}
}  // namespace

IniOptions IniOptions::Config() {
  return IniOptions{};
}

IniOptions IniOptions::Language() {
  IniOptions options;
  options.commentChars = QStringLiteral(";");
  options.removeQuotes = false;
  options.firstKeyWins = true;
  options.firstSectionOnly = true;
  return options;
}

IniFile::IniFile(IniOptions options) : options_(std::move(options)) {}

void IniFile::Clear() {
  sections_.clear();
  index_.clear();
}

void IniFile::LoadFromText(const QString& text) {
  static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
  LoadFromLines(text.split(lineEnd));
}

void IniFile::LoadFromLines(const QStringList& lines) {
  Clear();
  Section* current = nullptr;  // null outside a section and in a skipped repeat
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || options_.commentChars.contains(line.front())) continue;
    if (line.front() == u'[') {
      const qsizetype close = line.indexOf(u']');
      if (close < 0) continue;  // not a header; no key either, since it starts with "["
      const QString name = line.mid(1, close - 1).trimmed();
      const QString key = fold(name);
      const auto found = index_.constFind(key);
      if (found == index_.constEnd()) {
        index_.insert(key, int(sections_.size()));
        sections_.append(Section{name, {}, {}});
        current = &sections_.last();
      } else {
        current = options_.firstSectionOnly ? nullptr : &sections_[*found];
      }
      continue;
    }
    if (current == nullptr) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    if (key.isEmpty()) continue;
    QString value = line.mid(eq + 1).trimmed();
    if (options_.removeQuotes) value = unquote(value);
    const QString folded = fold(key);
    if (current->values.contains(folded)) {
      if (!options_.firstKeyWins) current->values.insert(folded, value);
      continue;
    }
    current->keys.append(key);
    current->values.insert(folded, value);
  }
}

QString IniFile::DecodeUtf8(const QByteArray& bytes) {
  QByteArrayView view(bytes);
  if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
  return QString::fromUtf8(view);
}

void IniFile::LoadFromBytes(const QByteArray& bytes) {
  LoadFromText(DecodeUtf8(bytes));
}

bool IniFile::LoadFromFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    Clear();
    return false;
  }
  LoadFromBytes(file.readAll());
  return true;
}

const IniFile::Section* IniFile::find(const QString& section) const {
  const auto found = index_.constFind(fold(section.trimmed()));
  return found == index_.constEnd() ? nullptr : &sections_[*found];
}

bool IniFile::SectionExists(const QString& section) const {
  return find(section) != nullptr;
}

bool IniFile::ValueExists(const QString& section, const QString& key) const {
  const Section* s = find(section);
  return s != nullptr && s->values.contains(fold(key.trimmed()));
}

QStringList IniFile::Sections() const {
  QStringList names;
  for (const Section& s : sections_) names.append(s.name);
  return names;
}

QStringList IniFile::Keys(const QString& section) const {
  const Section* s = find(section);
  return s != nullptr ? s->keys : QStringList();
}

QString IniFile::ReadString(const QString& section, const QString& key,
                            const QString& defaultValue) const {
  const Section* s = find(section);
  if (s == nullptr) return defaultValue;
  const auto found = s->values.constFind(fold(key.trimmed()));
  return found == s->values.constEnd() ? defaultValue : *found;
}

bool IniFile::ParseLeadingInteger(const QString& text, int* value) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
  if (i >= t.size() || t[i] < u'0' || t[i] > u'9') return false;
  long long n = 0;
  for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
    n = n * 10 + (t[i].unicode() - '0');
    if (n > 1LL + INT_MAX) n = 1LL + INT_MAX;  // stays bounded; clamped below
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  if (n < INT_MIN) n = INT_MIN;
  *value = int(n);
  return true;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
  int value = 0;
  return ParseLeadingInteger(ReadString(section, key), &value) ? value : defaultValue;
}
