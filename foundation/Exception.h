#pragma once
// The one exception class of the program, and the helpers that put an operation's
// prefix in front of a failure raised again ("[TThumbsViewer.AddImage] : ").
#include <QString>
#include <QByteArray>
#include <exception>
#include <new>
#include <utility>

class Exception : public std::exception {
public:
  explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
  const QString& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.constData(); }

private:
  QString message_;
  QByteArray utf8_;
};

// The message of any failure: ours as written, others by their what() text.
inline QString ExceptionMessage(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return QStringLiteral("Out of memory");
  return QString::fromUtf8(e.what());
}

// Message of the exception being handled (call only inside a catch block).
inline QString CurrentExceptionMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return ExceptionMessage(e);
  } catch (...) {
    return QStringLiteral("Unknown failure");
  }
}

// A new failure whose text is prefix + the caught one's text.
inline Exception PrefixedException(const QString& prefix, const std::exception& e) {
  return Exception(prefix + ExceptionMessage(e));
}

// "[Class.Operation] : ", the usual prefix shape.
inline QString MethodPrefix(const char* className, const char* operation) {
  return QStringLiteral("[%1.%2] : ").arg(QLatin1String(className), QLatin1String(operation));
}

// Runs body; any failure is raised again as an Exception with prefix in front.
template <class Body>
decltype(auto) WithPrefix(const QString& prefix, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    throw Exception(prefix + CurrentExceptionMessage());
  }
}
