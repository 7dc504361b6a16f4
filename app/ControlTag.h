#pragma once
// The number a form keeps on a control (its "Tag"), as the forms' handlers read it back.
#include <QObject>
#include <QVariant>

inline void SetTag(QObject* control, int tag) { control->setProperty("Tag", tag); }
inline int TagOf(const QObject* control) {
  const QVariant v = control->property("Tag");
  return v.isValid() ? v.toInt() : -1;
}
