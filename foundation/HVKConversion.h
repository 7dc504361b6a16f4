#pragma once
// Dates, booleans and decimal numbers as text, in fixed formats that never depend on the
// locale (these texts go into files and messages read by other programs).
#include <QDateTime>
#include <QString>

// Kind 0 "yyyy-mm-dd", 1 "yyyy-mm-dd hh:nn:ss", 2 "hh:nn:ss", 3 "hh:nn",
// 4 "yyyy-mm-dd hh:nn", 5 "yyyymmdd-hhnnss"; any other kind (or an invalid date-time)
// gives an empty text.
QString HVKDateTimeToStr(int kind, const QDateTime& dateTime);

// True for "1", "yes", "oui" and "true" after trimming, in any letter case.
bool HVKStrToBool(const QString& text);
// "true" or "false".
QString HVKBoolToStr(bool value);

// Decimal number with "," or "." as decimal separator, no thousands separator, optional
// sign and exponent, blanks around allowed. Raises Exception on anything else.
double HVKStrToFloat(const QString& text);
