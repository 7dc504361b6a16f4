#pragma once
// Language tables: numbered texts of a ".nls" file, looked up by number, and the routines
// that name the resource folders beside the program (language files, pictures, the
// default skin).
//
// A language file is read with the ini reader's language rules (names compared without
// case, first section occurrence and first key win, only ";" starts a comment, values
// trimmed and kept as written). Its bytes are UTF-8 when the whole file is valid UTF-8 (a
// BOM is skipped), else windows-1252.
#include "foundation/IniFile.h"

#include <QString>
#include <QStringList>

class THVKNls {
public:
  // An empty table: every look-up gives its marker.
  THVKNls();

  QString Section = QStringLiteral("NLS");  // section of the texts
  QString LanguageName;                      // "LanguageName" of section "NLS"
  QString LanguageCode;                      // "LanguageCode" of section "NLS"
  QString FileName;                          // the last file loaded

  // An existing file is remembered and read whole; a missing one empties the table
  // (Section, LanguageName and LanguageCode keep their values).
  void LoadFromFile(const QString& fileName, const QString& section = QStringLiteral("NLS"));
  // Replaces the table by the lines; an empty section means "NLS".
  void LoadFromStrings(const QStringList& lines, const QString& section = QStringLiteral("NLS"));

  // The text of the key Format("%4.4d", number).
  QString GetText(int number) const;
  // The value with "\r" made CR LF and then "\s" a space; a missing key gives
  // key + "#" + Section ("0012#NLS").
  QString GetTextByKey(const QString& key) const;

  // The file's bytes as text: UTF-8 when valid (BOM skipped), else windows-1252.
  static QString DecodeLanguageFile(const QByteArray& bytes);

private:
  IniFile table_{IniOptions::Language()};
};

// The table's text, or without a table the marker Format("%.4d#nil", number). A failure is
// raised as "[WriteLanguage/]..<failure>".
QString WriteLanguage(const THVKNls* table, int number);

// The program folder + "NLS/".
QString GetNLSDirectory();
// GetNLSDirectory + code + "/" + code + "_" + ProgramName + ".nls"; the code is first
// reduced to a plain file name (no "/", "\" or "..").
QString GetNLSFileName(const QString& code);
// "Default.skin" in "Common/Skins/" beside the program folder.
QString GetDefaultSkinFileName();
// The program folder + "Images/": the folder of every window's pictures.
QString GetImagesDirectory();
