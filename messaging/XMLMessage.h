#pragma once
// The envelope of every server message: a root named after the service, a Request element
// with the command and its fields, and in the answer a Response element with a status word,
// a message and an error code beside the command's results.
#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <cstdint>

#include "foundation/XMLModule.h"

namespace XMLMessagePath {
inline constexpr QLatin1String Request{"Request"};
inline constexpr QLatin1String Response{"Response"};
inline constexpr QLatin1String Command{"Request/Command"};
inline constexpr QLatin1String CommandLeaf{"Command"};
inline constexpr QLatin1String FileName{"Request/FileName"};
inline constexpr QLatin1String FileNameLeaf{"FileName"};
inline constexpr QLatin1String Status{"Response/Status"};
inline constexpr QLatin1String Message{"Response/Message"};
inline constexpr QLatin1String ErrorCode{"Response/ErrorCode"};
}  // namespace XMLMessagePath

// A request: the root with an empty Request under it; the cursor stays on the root.
// Fields are written set-or-add from the root as plain text, so they appear in the order
// of each setter's first call and a second call replaces the value.
class TXMLRequestMessage : public TXMLModule {
public:
  explicit TXMLRequestMessage(const QString& rootName);

  void SetCommand(const QString& text);
  void SetFileName(const QString& text);

protected:
  // Writes a field from the root; failures carry "[<className>.<operation>]..".
  void SetField(const char* className, const char* operation, const QString& path,
                const QString& leaf, const QString& value, bool asCDATA = false);
};

// An answer, created with its root name, then loaded with LoadFromBuffer or
// AddRequestInResponse. A missing Response gives empty texts and 0.
class TXMLResponseMessage : public TXMLModule {
public:
  explicit TXMLResponseMessage(const QString& rootName);

  QString GetStatus();
  QString GetMessage();
  // 0 when absent, empty, not a decimal number or outside 32 bits.
  int32_t GetErrorCode();
  // Loads the text (replacing the document), appends an empty Response under the root and
  // makes the first Response current: the answer's own when it has one.
  void AddRequestInResponse(const QByteArray& text);

protected:
  // Reads a field from the root; failures carry "[<className>.<operation>]..".
  QString GetField(const char* className, const char* operation, const QString& path);
};

// "[Class.Operation].." of the message classes.
QString MessagePrefix(const char* className, const char* operation);
