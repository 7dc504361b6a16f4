#pragma once
// The template engine: finds expressions between "<<" and ">>", has a hook evaluate the
// innermost first and splices the values back through numbered placeholders.
//
//   object:    <<kind:name>> or <<kind:name.property>>
//   function:  the same head followed by "(" or "[", an argument text, ")" or "]", ">>"
//
// Placeholders are "$$$n$$$". So that no text can pass for one, the engine keeps every
// text in an inner form in which a literal "$" is a private character; only the
// placeholders it makes itself hold a real "$". Texts leave in their normal form: the
// result, and the expression, value and arguments handed to the hook. The steps below
// work on the inner form.
#include <QString>
#include <QStringList>
#include <functional>

class THVKParsing {
public:
  // The value hook: (expression text, kind, value in and out, arguments, property name
  // without its dot, name). Leaving the value as the expression leaves it unresolved.
  using TGetValueEvent = std::function<void(const QString& expression, const QString& kind, QString& value,
                                            const QStringList& arguments, const QString& property,
                                            const QString& name)>;

  static constexpr const char* StartDelimiter = "<<";
  static constexpr const char* EndDelimiter = ">>";
  static constexpr int RecursionLimit = 100;

  TGetValueEvent OnGetValue;

  // The expanded text. With raiseErrors false nothing escapes: the text comes back as far
  // as it was expanded; with it set, a failure is raised as "[THVKParsing.Parse] ...".
  QString Parse(const QString& text, bool raiseErrors);

  // Replaces the objects of the text, first to last, until none is left or the first one
  // found is unresolved. True when something was replaced.
  bool ParseDataObject(QString& text);
  // Replaces the innermost function inside the first function of the text.
  bool ParseDataFunction(QString& text);
  // Asks the hook for the value of one expression (value starts as the expression).
  void GetValue(const QString& expression, const QString& kind, QString& value, const QString& argumentText,
                const QString& property, const QString& name);
  // The arguments as the hook sees them: comma text, placeholders replaced.
  void ParseArguments(const QString& argumentText, QStringList& list);
  // Every placeholder replaced by its value, again until nothing changes (bounded).
  QString ReplacePlaceholders(const QString& text) const;

  // Entry 0 is the text being expanded, entry n the value of placeholder n (inner form).
  const QStringList& Values() const { return values_; }
  // The expressions that got no value (inner form, case-sensitive).
  const QStringList& Unresolved() const { return unresolved_; }

  // Inner form of a text and back.
  static QString ToInner(const QString& text);
  static QString FromInner(const QString& text);

private:
  QStringList values_;
  QStringList unresolved_;
};
