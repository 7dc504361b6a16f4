#pragma once
// Evaluator of the "bsk" template expressions: autoinc (a counter kept in the registry),
// datetime, delay, variable, docinfo and property.
//
// Counters live under "Software\DeskwingCommon" of the current user and are read,
// increased and written under the named mutex "DeskwingMutex", so two processes never
// get the same number. A counter that cannot be read or written gives no number: the
// expression stays as written and OnError hears why.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class NamedMutex;

class TBasketClientParser {
public:
  // Hooks for expressions of another name than the six above: (user pointer, expression,
  // kind, value in and out, arguments, property, name).
  using TGetValuesEvent = std::function<void(void* user, const QString& expression, const QString& kind, QString& value,
                                             const QStringList& arguments, const QString& property,
                                             const QString& name)>;
  using TErrorEvent = std::function<void(const QString& message)>;

  static constexpr const char* CounterKey = "Software\\DeskwingCommon";
  static constexpr const char* CounterMutex = "DeskwingMutex";

  TBasketClientParser();
  ~TBasketClientParser();
  TBasketClientParser(const TBasketClientParser&) = delete;
  TBasketClientParser& operator=(const TBasketClientParser&) = delete;

  // The text with its expressions expanded; never raises for bad templates. An empty
  // result gives the input back unless keepEmpty is set.
  QString Execute(const QString& text, bool keepEmpty);

  // Takes the list of document variables (name=value), freeing the previous one.
  void SetVariables(std::unique_ptr<QStringList> list);
  const QStringList* Variables() const { return variables_.get(); }
  QStringList& DocInfo() { return docInfo_; }
  QStringList& Properties() { return properties_; }

  QString ObjectKind = QStringLiteral("bsk");
  TErrorEvent OnError;
  TGetValuesEvent OnGetValues;
  TGetValuesEvent OnGetValue;
  void* UserData = nullptr;  // handed to OnGetValues and OnGetValue

  // The engine's value hook (see the unit's header comment).
  void DoOnGetValues(const QString& expression, const QString& kind, QString& value, const QStringList& arguments,
                     const QString& property, const QString& name);

private:
  QString GetAutoIncExValue(const QStringList& arguments);
  int GetAutoIncRegistry(const QString& counterName);
  void reportError(const QString& message);

  std::unique_ptr<QStringList> variables_;
  QStringList docInfo_;
  QStringList properties_;
  std::unique_ptr<NamedMutex> mutex_;
};
