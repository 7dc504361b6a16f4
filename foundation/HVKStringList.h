#pragma once
// The program's string list: an ordered list of texts with splitting and joining.
#include <QString>
#include <QStringList>

class THVKStringList : public QStringList {
public:
  using QStringList::QStringList;
  THVKStringList() = default;
  THVKStringList(const QStringList& other) : QStringList(other) {}

  // Appends the fields of text cut at every occurrence of separator, the text after the
  // last separator included ("a,b," gives a, b and an empty item). An empty text appends
  // one empty item only when keepEmpty is set. An empty separator appends the text whole.
  // The list is not cleared first.
  void Split(const QString& text, const QString& separator, bool keepEmpty);

  // Appends the fields of text cut at separator outside double quotes. Quotes are dropped,
  // "" inside quotes is one literal quote; fields that are empty or only blanks are
  // skipped, the others are kept untrimmed.
  void SplitQuoted(const QString& text, QChar separator);

  // The items with separator between them (nothing after the last).
  QString Join(const QString& separator) const;
};
