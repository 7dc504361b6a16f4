/*
 * Expands template expressions by giving the parsing engine a value hook. Execute runs the engine
 * over the text, and the hook, DoOnGetValues, takes the value from the clock, a name=value list or
 * the registry counter, or passes names it does not know to the owner's hooks. A failure inside
 * the hook goes to OnError and leaves the value as the engine gave it, while a failure that leaves
 * the engine is raised again by Execute. Lists, hooks and ObjectKind are read during expansion
 * without a lock, so set them before calling Execute.
 */
#include "messaging/BasketClientParser.h"

#include "foundation/Clock.h"
#include "foundation/CommaText.h"
#include "foundation/Exception.h"
#include "foundation/FormatDateTime.h"
#include "foundation/HVKStrings.h"
#include "messaging/HVKParsing.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/registry/Registry.h"

namespace {
// Blanks and control characters off both ends, as the platform trims.
QString trimmed(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= 0x20) ++b;
  while (e > b && s[e - 1].unicode() <= 0x20) --e;
  // For text made only of blanks b has reached the end, so this gives an empty string.
  return s.mid(b, e - b);
}

// "%.Nd": at least `digits` digits, zero-padded, never cut; the sign comes in front.
QString zeroPadded(int value, qsizetype digits) {
  // Widened first, because the lowest 32-bit value has no positive counterpart in an int.
  qint64 wide = value;
  QString number = QString::number(wide < 0 ? -wide : wide);
  // The sign is not counted: with 4 digits, 7 gives "0007", -7 gives "-0007" and 12345 stays
  // whole.
  if (number.size() < digits) number.prepend(QString(digits - number.size(), QLatin1Char('0')));
  return wide < 0 ? QLatin1Char('-') + number : number;
}

// The result refers into the list, so it is valid only as long as the list is. An empty first
// argument is accepted; only an empty list raises, which DoOnGetValues turns into a report.
const QString& firstArgument(const QStringList& arguments, const QString& name) {
  if (arguments.isEmpty()) throw Exception(QStringLiteral("The function %1 needs an argument").arg(name));
  return arguments.first();
}
}  // namespace

TBasketClientParser::TBasketClientParser() : mutex_(std::make_unique<NamedMutex>(QLatin1String(CounterMutex))) {}

TBasketClientParser::~TBasketClientParser() = default;

void TBasketClientParser::SetVariables(std::unique_ptr<QStringList> list) { variables_ = std::move(list); }

QString TBasketClientParser::Execute(const QString& text, bool keepEmpty) {
  QString result;
  try {
    THVKParsing parsing;
    parsing.OnGetValue = [this](const QString& expression, const QString& kind, QString& value,
                                const QStringList& arguments, const QString& property, const QString& name) {
      DoOnGetValues(expression, kind, value, arguments, property, name);
    };
    result = parsing.Parse(text, false);
  } catch (...) {
    throw Exception(QStringLiteral("TBasketClientParser.Execute : ") + CurrentExceptionMessage());
  }
  // Only a truly empty result falls back to the input; one made of blanks is returned as it is.
  if (result.isEmpty() && !keepEmpty) result = text;
  return result;
}

void TBasketClientParser::reportError(const QString& message) {
  if (!OnError) return;
  try {
    OnError(message);
  } catch (...) {
    // A failing error hook must not turn a reported failure into a raised one.
  }
}

void TBasketClientParser::DoOnGetValues(const QString& expression, const QString& kind, QString& value,
                                        const QStringList& arguments, const QString& property, const QString& name) {
  // Expressions of another kind are left untouched and not reported.
  if (!SameText(kind, ObjectKind)) return;
  try {
    const QString lower = name.toLower();
    QString computed;
    if (lower == QLatin1String("autoinc")) {
      computed = GetAutoIncExValue(arguments);
    } else if (lower == QLatin1String("datetime")) {
      QString format = QStringLiteral("YYYY-MM-DD HH:NN:SS");
      if (!arguments.isEmpty())
        format = arguments.first().isEmpty() ? QStringLiteral("yyyy-mm-dd hh:nn:ss") : arguments.first();
      computed = FormatDateTime(format, Clock::Now());
    } else if (lower == QLatin1String("delay")) {
      bool ok = false;
      // Text that is no integer, the empty one included, means 30 days; a negative number goes
      // back in time.
      int days = firstArgument(arguments, name).toInt(&ok);
      if (!ok) days = 30;
      QDate day = Clock::Now().date().addDays(days);
      if (!day.isValid() || day.year() < 1 || day.year() > 9999)
        throw Exception(QStringLiteral("The date %1 days ahead is out of range").arg(days));
      computed = FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), QDateTime(day, QTime(0, 0)));
    } else if (lower == QLatin1String("variable")) {
      const QString& key = firstArgument(arguments, name);
      computed = variables_ ? Values(*variables_, key) : QString();
    } else if (lower == QLatin1String("docinfo")) {
      computed = Values(docInfo_, firstArgument(arguments, name));
    } else if (lower == QLatin1String("property")) {
      computed = Values(properties_, firstArgument(arguments, name));
    } else {
      // Both hooks work on the same text in turn: OnGetValue sees what OnGetValues left and has
      // the last word.
      computed = value;
      if (OnGetValues) OnGetValues(UserData, expression, kind, computed, arguments, property, name);
      if (OnGetValue) OnGetValue(UserData, expression, kind, computed, arguments, property, name);
    }
    // Assigned only here, so a branch that raises or finds nothing keeps the engine's value.
    // Blanks serve only for the test; the value itself is stored untrimmed.
    if (!trimmed(computed).isEmpty()) value = computed;
  } catch (...) {
    reportError(QStringLiteral("TBasketClientParser.DoOnGetValues : expression=\"%1\" error=\"%2\"")
                    .arg(expression, CurrentExceptionMessage()));
  }
}

QString TBasketClientParser::GetAutoIncExValue(const QStringList& arguments) {
  try {
    // Absent arguments read as empty. The first one counts by its length, not its content: "0000",
    // "", "INV-", "/A" with a stored counter of 41 gives "INV-0042/A".
    const QString width = arguments.value(0);
    QString counterName = trimmed(arguments.value(1));
    if (counterName.isEmpty()) counterName = QStringLiteral("AutoInc");
    const int number = GetAutoIncRegistry(counterName);
    const QString digits = width.isEmpty() ? QString::number(number) : zeroPadded(number, width.size());
    return arguments.value(2) + digits + arguments.value(3);
  } catch (...) {
    throw Exception(QStringLiteral("TBasketClientParser.GetAutoIncExValue : ") + CurrentExceptionMessage());
  }
}

// Read, increase and write under the mutex. Any store failure fails the whole step: a
// counter that could not be read is not restarted, and a number that could not be
// stored is not handed out.
int TBasketClientParser::GetAutoIncRegistry(const QString& counterName) {
  // Held until the function returns, so no other holder of the mutex can read the counter between
  // this read and the write.
  NamedMutexLock lock = mutex_->Acquire();
  try {
    TRegistry registry(RegistryRoot::CurrentUser);
    registry.OpenKey(QLatin1String(CounterKey), true);
    int current = 0;
    if (registry.ValueExists(counterName))
      current = registry.ReadInteger(counterName);
    else
      registry.WriteInteger(counterName, 0);
    // Counters are 32-bit and wrap like the platform's integers.
    const int next = int(quint32(current) + 1u);
    // Stored before it is handed out; a new counter therefore starts at 1.
    registry.WriteInteger(counterName, next);
    return next;
  } catch (...) {
    const QString message = QStringLiteral("TBasketClientParser.GetAutoIncRegistry : ") + CurrentExceptionMessage();
    reportError(message);
    throw Exception(message);
  }
}
