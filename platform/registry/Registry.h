#pragma once
// A registry in the shape the program expects (root keys, key paths with "\", string and
// integer values), kept in one text file per root key.
//
// The current user's store is $XDG_CONFIG_HOME/Quillpage/registry/HKEY_CURRENT_USER.reg
// (the generic config folder when the variable is unset), looked up again at every
// access. Key and value names are compared without regard to case and keep the spelling
// they were first written with. Nothing is cached: every read reads the file, every write
// locks it, reads it again, applies its one change and replaces the file atomically, so
// several processes can share it. Other root keys have no store: they read as empty and
// refuse writes.
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <string>

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

// Failures of the store: a file that cannot be read, parsed or written, a value of the
// wrong type, a bad key path. Sits below the program's exception class on purpose.
class RegistryError : public std::runtime_error {
public:
  explicit RegistryError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class TRegistry {
public:
  explicit TRegistry(RegistryRoot root = RegistryRoot::CurrentUser);

  RegistryRoot RootKey() const { return root_; }
  // Changing the root closes the open key.
  void SetRootKey(RegistryRoot root);
  static QString RootKeyName(RegistryRoot root);
  // The store's file for that root, empty when the root has none.
  static QString StoreFile(RegistryRoot root);

  // Opens the key: a path starting with "\" from the root, any other from the open key;
  // a final "\" is ignored; an empty component is an error. Returns false when the key
  // is missing and canCreate is false; with canCreate it is created, parents included.
  bool OpenKey(const QString& key, bool canCreate);
  // Opens an existing key for reading only; false when it is missing.
  bool OpenKeyReadOnly(const QString& key);
  // Back to the root; reads and writes then address the root key itself.
  void CloseKey();
  bool HasCurrentKey() const { return keyOpen_; }
  // Path of the open key from the root, components joined by "\" ("" for the root).
  QString CurrentPath() const { return currentPath_.join(QLatin1Char('\\')); }

  // Whether the key exists (path rules as OpenKey).
  bool KeyExists(const QString& key);
  // Whether the open key holds a value of that name ("" is the key's default value).
  bool ValueExists(const QString& name);

  // A string value; a missing value reads as "", an integer value is an error.
  QString ReadString(const QString& name);
  void WriteString(const QString& name, const QString& value);
  // An integer value; a missing value or a string value is an error.
  int ReadInteger(const QString& name);
  void WriteInteger(const QString& name, int value);

private:
  QStringList resolve(const QString& key) const;
  void requireWritable(const QString& name) const;
  void writeValue(const QString& name, bool isInteger, const QString& text, int number);

  RegistryRoot root_;
  QStringList currentPath_;
  bool keyOpen_ = false;
  bool readOnly_ = false;
};
