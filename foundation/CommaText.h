#pragma once
// The string list's comma text and its name=value lookups.
//
// Comma text: items joined by ","; an item holding a character up to " ", a double quote
// or a comma is put in double quotes with inner quotes doubled. A list of exactly one
// empty item is written "" so that it reads back as one item.
//
// Name=value items: the name is the text before the first "=", compared without regard
// to letter case; an item without "=" has no name.
#include <QString>
#include <QStringList>

// The comma text of the list.
QString CommaText(const QStringList& list);

// The items of a comma text: characters up to " " are skipped around each item; an
// unquoted item ends at "," or at such a character; a quoted item runs to its closing
// quote (a doubled quote gives one, an unterminated quote runs to the end); a "," that
// is the last character adds an empty item. "" gives no item.
QStringList ParseCommaText(const QString& text);

// Replaces the list's items by those of the comma text.
void SetCommaText(QStringList& list, const QString& text);

// Index of the first item whose name is `name`, -1 when none.
int IndexOfName(const QStringList& list, const QString& name);

// The value of the first item named `name` (the text after its first "="), empty when
// no item has that name.
QString Values(const QStringList& list, const QString& name);

// Sets the value of the first item named `name`, appending "name=value" when there is
// none; an empty value removes that item.
void SetValues(QStringList& list, const QString& name, const QString& value);
