#pragma once
// The windows-1252 code page, one byte per character: stored strings travel in it, and
// language files written by older editors come in it.
#include <QByteArray>
#include <QString>

// Every byte maps to one character; the five unassigned bytes read as the control
// characters of the same number.
QString FromWindows1252(const QByteArray& bytes);
// One byte per character; a character windows-1252 cannot hold becomes "?", as the Windows
// conversion writes it (Qt's encoder would write 0x1A).
QByteArray ToWindows1252(const QString& text);
