#pragma once
// The owning object list under the configuration models' lists (variables, parameters,
// group variables, custom editors): items kept in order and freed with the list.
//
// Failures of its operations read "[List.Operation/]..message"; an index outside the list
// is "List index out of bounds (index)".
#include <QString>
#include <memory>
#include <vector>

#include "foundation/Exception.h"

template <class T>
class TXMLObjectList {
public:
  explicit TXMLObjectList(const char* listName) : ListName(listName) {
    WithPrefix(ListPrefix("Create"), [] {});
  }
  virtual ~TXMLObjectList() = default;
  TXMLObjectList(const TXMLObjectList&) = delete;
  TXMLObjectList& operator=(const TXMLObjectList&) = delete;

  int Count() const { return static_cast<int>(Items.size()); }
  void Clear() { Items.clear(); }

  // Appends the item; returns its index.
  int Add(std::unique_ptr<T> item) {
    return WithPrefix(ListPrefix("Add"), [&] {
      if (!item) throw Exception(QStringLiteral("No item to add"));
      Items.push_back(std::move(item));
      return Count() - 1;
    });
  }

  // Puts the item at index (0 to Count()).
  void Insert(int index, std::unique_ptr<T> item) {
    WithPrefix(ListPrefix("Insert"), [&] {
      if (index < 0 || index > Count()) throw OutOfBounds(index);
      if (!item) throw Exception(QStringLiteral("No item to insert"));
      Items.insert(Items.begin() + index, std::move(item));
    });
  }

  T& GetItem(int index) const {
    return WithPrefix(ListPrefix("GetItem"), [&]() -> T& {
      if (index < 0 || index >= Count()) throw OutOfBounds(index);
      return *Items[static_cast<size_t>(index)];
    });
  }

protected:
  QString ListPrefix(const char* operation) const {
    return QStringLiteral("[%1.%2/]..").arg(QLatin1String(ListName), QLatin1String(operation));
  }
  static Exception OutOfBounds(int index) {
    return Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
  }

  std::vector<std::unique_ptr<T>> Items;

private:
  const char* ListName;
};
