#pragma once
// The platform's date and time formatting, for the formats the program writes.
//
// Letters, in any case: d dd (day), ddd dddd (English day name), m mm (month, or minutes
// when the last letter before them was an hour), mmm mmmm (English month name), yy yyyy
// (year; one or two y give two digits, more give four), h hh (hour), n nn (minute),
// s ss (second), z zzz (milliseconds), am/pm (12-hour clock for the hour before it; the
// text keeps the case written). "/" and ":" are written as they are, text in single or
// double quotes is copied without its quotes, any other character is copied. A run of
// d or m longer than four is read as the longest tokens first ("ddddd" is dddd then d).
#include <QDateTime>
#include <QString>

QString FormatDateTime(const QString& format, const QDateTime& dateTime);
