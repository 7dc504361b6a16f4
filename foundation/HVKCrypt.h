#pragma once
// Enciphering and deciphering of stored strings (passwords, barcode texts). Texts travel as
// windows-1252 bytes, as the other programs that share these strings write them.
#include <QByteArray>
#include <QString>

// The "$" form of the text; raises with the system's text for a failure code.
QString HVKEncryptString(const QString& text, bool randomPrefix);
// The same with a given two-character prefix (tests compare against a fixed result).
QString HVKEncryptString(const QString& text, const QByteArray& prefix);

// The text of any stored form; a blank argument gives "". Raises with the system's text
// ("The data is invalid." for anything that is not a stored form).
QString HVKDecryptString(const QString& stored);

// The system's text for a code of the cipher routines.
QString HVKCryptErrorText(int code);
