#pragma once
// Our ini reader: sections of key=value lines, held in memory, never written back.
//
// Lines are trimmed; empty lines, comment lines and lines outside any section are skipped;
// "[name]" opens a section; "key=value" (cut at the first "=") gives a value, key and value
// trimmed. Section and key names are compared with ASCII letters case folded. The rules that
// differ between the files we read (comment characters, quote removal, which of two equal
// keys or sections counts) are kept in one options record, with a preset per kind of file.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

struct IniOptions {
  // A trimmed line beginning with one of these characters is a comment.
  QString commentChars = QStringLiteral(";#");
  // One pair of enclosing quotes ("..." or '...') is removed from a trimmed value.
  bool removeQuotes = true;
  // Of two lines with the same key in a section, the first counts (else the last).
  bool firstKeyWins = true;
  // A section name met again: its lines are skipped (else they join the first occurrence).
  bool firstSectionOnly = true;

  // RLW.ini, Config.ini: ";" or "#" comments, quotes removed, first section and key count.
  static IniOptions Config();
  // Language files: only ";" comments, values kept as written, first section and key count.
  static IniOptions Language();
};

class IniFile {
public:
  explicit IniFile(IniOptions options = IniOptions::Config());

  const IniOptions& Options() const { return options_; }

  // Replaces the content by the lines of text (CR LF, LF or CR line ends).
  void LoadFromText(const QString& text);
  void LoadFromLines(const QStringList& lines);
  // Replaces the content by UTF-8 bytes (a leading BOM is skipped).
  void LoadFromBytes(const QByteArray& bytes);
  // Replaces the content by the file's (UTF-8, optional BOM); a missing or unreadable file
  // empties the table and gives false.
  bool LoadFromFile(const QString& path);
  void Clear();

  // UTF-8 text of bytes, a leading BOM skipped.
  static QString DecodeUtf8(const QByteArray& bytes);

  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& key) const;
  // Section names as first written, in file order.
  QStringList Sections() const;
  // Key names of a section as first written, in file order (empty for a missing section).
  QStringList Keys(const QString& section) const;

  QString ReadString(const QString& section, const QString& key,
                     const QString& defaultValue = QString()) const;
  // An optional sign and the leading digits of the value (limited to the int range);
  // anything else, or a missing key, gives the default.
  int ReadInteger(const QString& section, const QString& key, int defaultValue = 0) const;

  // The integer rule of ReadInteger on one text; false when it holds no digit first.
  static bool ParseLeadingInteger(const QString& text, int* value);

private:
  struct Section {
    QString name;
    QStringList keys;               // as first written, in order
    QHash<QString, QString> values; // by folded key
  };
  const Section* find(const QString& section) const;

  IniOptions options_;
  QVector<Section> sections_;
  QHash<QString, int> index_;  // folded section name -> position in sections_
};
