#pragma once
// One scan profile (TXMLConfigNum) made of twelve sections, and the list of profiles.
//
// Each section is an XML document whose root is the section's element; its values are
// child elements of that root, found without regard to ASCII case. Writing sets an
// existing element's text or appends a new element holding the value as CDATA.
// An element that is missing reads as the section's default; integers and reals that are
// not numbers read as their default too.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "messaging/XMLModelPart.h"

// What the twelve sections share (the read and write routines of a model part); for
// Information, List() holds the names of the profile list.
class TXMLConfigNumSection : public TXMLModelPart {
public:
  TXMLConfigNumSection(const char* className, const QString& rootName);
};

class TXMLConfigNumInformation : public TXMLConfigNumSection {
public:
  TXMLConfigNumInformation();
  QString GetName();
  QString GetLabel_();
  QString GetScanner();
  bool GetAutoGenerateCopyPdf();
  bool GetAutoGenerateThumbnails();
  bool GetUserNamming();
  QString GetUserNammingMask();
  void SetName(const QString& value);
  void SetLabel_(const QString& value);
  void SetDescription(const QString& value);
  void SetScanner(const QString& value);
  void SetAutoGenerateCopyPdf(bool value);
  void SetAutoGenerateThumbnails(bool value);
  void SetUserNamming(bool value);
  void SetUserNammingMask(const QString& value);
  void SetProfilNumList(const QStringList& names);
  // Every element of a new profile, in this order: Name, Scanner, AutoGenerateCopyPdf,
  // AutoGenerateThumbnails, UserNamming, UserNammingMask, ProfilNumList, Description, Label.
  void SetDefaultValue();
};

// A section whose chosen value is DefaultValue and whose choices are ValueList.
class TXMLConfigNumChoice : public TXMLConfigNumSection {
public:
  QString GetDefaultValue();
  QStringList GetValueList();
  void SetDefaultValue_(const QString& value);

protected:
  TXMLConfigNumChoice(const char* className, const QString& rootName,
                      const QString& defaultElement = QStringLiteral("DefaultValue"),
                      const QString& absentDefault = QString(),
                      const QStringList& absentList = QStringList());

private:
  QString DefaultElement;
  QString AbsentDefault;
  QStringList AbsentList;
};

class TXMLConfigNumColor : public TXMLConfigNumChoice {
public:
  TXMLConfigNumColor();
};

class TXMLConfigNumResolution : public TXMLConfigNumChoice {
public:
  TXMLConfigNumResolution();
};

class TXMLConfigNumCleanning : public TXMLConfigNumChoice {
public:
  TXMLConfigNumCleanning();
  void SetLight(int value);
  void SetAdvanced(int value);
  void SetRapid(int value);
};

class TXMLConfigNumDeleting : public TXMLConfigNumChoice {
public:
  static constexpr double DefaultBrightness = 90;
  static constexpr double DefaultPixel = 2;
  TXMLConfigNumDeleting();
  double GetBrightness();
  double GetPixel();
  void SetBrightness(double value);
  void SetPixel(double value);
};

// Kept and saved as loaded.
class TXMLConfigNumSeparator : public TXMLConfigNumSection {
public:
  TXMLConfigNumSeparator();
};

class TXMLConfigNumRectoVerso : public TXMLConfigNumChoice {
public:
  TXMLConfigNumRectoVerso();
};

class TXMLConfigNumSource : public TXMLConfigNumChoice {
public:
  TXMLConfigNumSource();
};

class TXMLConfigNumPages : public TXMLConfigNumChoice {
public:
  TXMLConfigNumPages();
};

class TXMLConfigNumUltrason : public TXMLConfigNumChoice {
public:
  TXMLConfigNumUltrason();
};

class TXMLConfigNumSplitter : public TXMLConfigNumChoice {
public:
  TXMLConfigNumSplitter();
};

class TXMLConfigNumFormat : public TXMLConfigNumChoice {
public:
  static constexpr int DefaultJpegCompression = 85;
  TXMLConfigNumFormat();
  int GetJpegCompression();
  void SetValueList(const QStringList& values);
  void SetJpegCompression(int value);
};

class TXMLConfigNum {
public:
  TXMLConfigNum();
  ~TXMLConfigNum();
  TXMLConfigNum(const TXMLConfigNum&) = delete;
  TXMLConfigNum& operator=(const TXMLConfigNum&) = delete;

  // Reads the sections found under the root's ConfigNum child; the others stay as they are.
  void LoadFromBuffer(const QByteArray& text);
  // <ConfigNum> and the twelve section elements in order </ConfigNum>.
  QByteArray SaveWithoutHeaderToBuffer();

  TXMLConfigNumInformation Information;
  TXMLConfigNumColor Color;
  TXMLConfigNumResolution Resolution;
  TXMLConfigNumCleanning Cleanning;
  TXMLConfigNumDeleting Deleting;
  TXMLConfigNumSeparator Separator;
  TXMLConfigNumRectoVerso RectoVerso;
  TXMLConfigNumSource Source;
  TXMLConfigNumPages Pages;
  TXMLConfigNumUltrason Ultrason;
  TXMLConfigNumSplitter Splitter;
  TXMLConfigNumFormat Format;

private:
  std::vector<TXMLConfigNumSection*> Sections();
};

// The profiles of a set, in document order; owns them.
class TConfigNumList {
public:
  TConfigNumList();
  ~TConfigNumList();
  TConfigNumList(const TConfigNumList&) = delete;
  TConfigNumList& operator=(const TConfigNumList&) = delete;

  // Appends the profile and returns its index.
  int Add(std::unique_ptr<TXMLConfigNum> item);
  TXMLConfigNum& GetItem(int index);
  int Count() const { return static_cast<int>(Items.size()); }
  void Clear();

  // Appends one profile per ConfigNum child of the root's ConfigNumList element.
  void LoadFromBuffer(const QByteArray& text);
  // <ConfigNumList> and each profile in order </ConfigNumList>.
  QByteArray SaveWithoutHeaderToBuffer();

private:
  std::vector<std::unique_ptr<TXMLConfigNum>> Items;
};
