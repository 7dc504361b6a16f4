// Loads arbitrary bytes as the profile models (profile set, profile list, one profile),
// reads every value they expose, writes values back, and checks that what they save loads
// again, reads the same and saves to the same bytes. A third of the inputs also go to the
// configuration server's other models (user, baskets, group variables, custom editors).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include "foundation/CommaText.h"
#include "foundation/Exception.h"
#include "foundation/HVKStrings.h"
#include "foundation/XMLModule.h"
#include "messaging/XMLConfig.h"
#include "messaging/XMLConfigNum.h"
#include "messaging/XMLConfigServerCommon.h"
#include "messaging/XMLCustomEditor.h"
#include "messaging/XMLGroupVariable.h"
#include "messaging/XMLProfilNum.h"
#include "messaging/XMLUser.h"

namespace {

QString tempFolder;

QByteArray Shown(const QByteArray& s) { return s.size() > 2000 ? s.left(2000) + "..." : s; }

[[noreturn]] void Fail(const char* what, const QByteArray& a = {}, const QByteArray& b = {}) {
  std::fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, Shown(a).constData(), Shown(b).constData());
  std::abort();
}

// The value or the failure's text: reading the same model twice must give the same.
template <class Read>
QString Try(Read&& read) {
  try {
    return read();
  } catch (const Exception& e) {
    return QStringLiteral("!") + e.Message();
  }
}

QString Str(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// An enumeration read from text gives itself again through its text.
template <class E>
void RoundTrip(const char* what, const QString& text, E (*toValue)(const QString&), QString (*toText)(E)) {
  const E value = toValue(text);
  if (toValue(toText(value)) != value) Fail(what, text.toUtf8(), toText(value).toUtf8());
}

void CheckEnumerations(const QString& text) {
  RoundTrip("basket type", text, GetStringToBasketType, GetBasketTypeToString);
  RoundTrip("colour", text, GetStringToConfigNumColorType, GetConfigNumColorTypeToString);
  RoundTrip("resolution", text, GetStringToConfigNumResolutionType, GetConfigNumResolutionTypeToString);
  RoundTrip("cleaning", text, GetStringToConfigNumCleanningType, GetConfigNumCleanningTypeToString);
  RoundTrip("deleting", text, GetStringToConfigNumDeletingType, GetConfigNumDeletingTypeToString);
  RoundTrip("recto verso", text, GetStringToConfigNumRectoVersoType, GetConfigNumRectoVersoTypeToString);
  RoundTrip("source", text, GetStringToConfigNumSourceType, GetConfigNumSourceTypeToString);
  RoundTrip("pages", text, GetStringToConfigNumPagesType, GetConfigNumPagesTypeToString);
  RoundTrip("ultrason", text, GetStringToConfigNumUltrasonType, GetConfigNumUltrasonTypeToString);
  RoundTrip("splitter", text, GetStringToConfigNumSplitterType, GetConfigNumSplitterTypeToString);
  RoundTrip("format", text, GetStringToConfigNumSeparatorType, GetConfigNumFormatTypeToString);
  (void)GetCustomEditorTypeToString(text);
}

QString Join(const QStringList& list) { return QString::number(list.size()) + u':' + CommaText(list); }

// Everything one profile exposes, as text; the enumerations are checked on the values read
// when asked (they cost more than they find when repeated).
QStringList Summary(TXMLConfigNum& p, bool enumerations = false) {
  QStringList out;
  TXMLConfigNumInformation& i = p.Information;
  out << Try([&] { return i.GetName(); }) << Try([&] { return i.GetLabel_(); })
      << Try([&] { return i.GetScanner(); }) << Try([&] { return Str(i.GetAutoGenerateCopyPdf()); })
      << Try([&] { return Str(i.GetAutoGenerateThumbnails()); }) << Try([&] { return Str(i.GetUserNamming()); })
      << Try([&] { return i.GetUserNammingMask(); });
  TXMLConfigNumChoice* choices[] = {&p.Color, &p.Resolution, &p.Cleanning, &p.Deleting, &p.RectoVerso,
                                    &p.Source, &p.Pages, &p.Ultrason, &p.Splitter, &p.Format};
  for (TXMLConfigNumChoice* c : choices) {
    const QString value = Try([&] { return c->GetDefaultValue(); });
    out << value << Try([&] { return Join(c->GetValueList()); });
    if (enumerations) CheckEnumerations(value);
  }
  out << Try([&] { return QString::number(p.Deleting.GetBrightness(), 'g', 17); })
      << Try([&] { return QString::number(p.Deleting.GetPixel(), 'g', 17); })
      << Try([&] { return QString::number(p.Format.GetJpegCompression()); });
  out << QString::fromUtf8(p.Separator.RootXML());
  return out;
}

QStringList Summary(TXMLProfilNum& set, bool enumerations = false) {
  QStringList out;
  set.Information.GotoRootNode();
  out << QString::fromUtf8(set.Information.GetCurrentNodeXML());
  for (int k = 0; k < set.ConfigNumList.Count(); ++k) out << Summary(set.ConfigNumList.GetItem(k), enumerations);
  return out;
}

QByteArray Lines(const QStringList& list) { return list.join(u'\n').toUtf8(); }

// What was saved loads again, reads the same and saves to the same bytes.
void CheckSetReloads(TXMLProfilNum& set, const char* stage) {
  QByteArray saved;
  try {
    saved = set.SaveToBuffer();
  } catch (const Exception& e) {
    Fail(stage, "saving raised", e.what());
  }
  TXMLProfilNum again;
  try {
    again.LoadFromBuffer(saved);
  } catch (const Exception& e) {
    Fail(stage, saved, e.what());
  }
  if (again.ConfigNumList.Count() != set.ConfigNumList.Count()) Fail(stage, "the number of profiles changed", saved);
  const QStringList before = Summary(set);
  const QStringList after = Summary(again);
  if (before != after) Fail(stage, Lines(before), Lines(after));
  const QByteArray resaved = again.SaveToBuffer();
  if (resaved != saved) Fail(stage, saved, resaved);
}

// Writes values made from the input and reads them back. New elements hold their value as
// CDATA, where XML reads a carriage return as a line feed: the values carry none.
void Edit(TXMLConfigNum& p, QString raw, int number, double real) {
  raw.remove(u'\r');
  const QString value = HVKRemoveInvalidXMLChars(raw);
  QStringList list = value.split(u',');
  if (list.size() > 1) list.removeFirst();

  auto expect = [&](const char* what, const std::function<void()>& write, const std::function<QString()>& read,
                    const QString& wanted) {
    try {
      write();
    } catch (const Exception&) {
      return;  // the element holds more than text: a clear error
    }
    const QString got = Try(read);
    if (got != wanted) Fail(what, wanted.toUtf8(), got.toUtf8());
  };
  expect("SetName", [&] { p.Information.SetName(raw); }, [&] { return p.Information.GetName(); }, value);
  expect("SetLabel_", [&] { p.Information.SetLabel_(raw); }, [&] { return p.Information.GetLabel_(); }, value);
  expect("SetUserNammingMask", [&] { p.Information.SetUserNammingMask(raw); },
         [&] { return p.Information.GetUserNammingMask(); }, value);
  expect("SetUserNamming", [&] { p.Information.SetUserNamming(number & 1); },
         [&] { return Str(p.Information.GetUserNamming()); }, Str(number & 1));
  expect("SetDefaultValue_", [&] { p.Color.SetDefaultValue_(raw); }, [&] { return p.Color.GetDefaultValue(); }, value);
  expect("SetValueList", [&] { p.Format.SetValueList(list); }, [&] { return Join(p.Format.GetValueList()); },
         Join(list));
  expect("SetJpegCompression", [&] { p.Format.SetJpegCompression(number); },
         [&] { return QString::number(p.Format.GetJpegCompression()); }, QString::number(number));
  expect("SetBrightness", [&] { p.Deleting.SetBrightness(real); },
         [&] { return QString::number(p.Deleting.GetBrightness(), 'g', 17); }, QString::number(real, 'g', 17));
  try {
    p.Information.SetDescription(raw);
    p.Information.SetProfilNumList(list);
    p.Cleanning.SetLight(number);
  } catch (const Exception&) {
  }
}

void CheckListAlone(const QByteArray& input);
void CheckProfileAlone(const QByteArray& input);
void CheckConfigModels(const QByteArray& input);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/qp-modelfuzz-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  tempFolder = QString::fromLocal8Bit(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  // Values for the edits: the input's last bytes as text, and numbers from its first ones.
  const QString raw = QString::fromUtf8(input.right(48));
  int number = 0;
  std::memcpy(&number, input.constData(), qMin<size_t>(size, sizeof number));
  double real = 0;
  if (size >= 4 + sizeof real) std::memcpy(&real, input.constData() + 4, sizeof real);
  if (!std::isfinite(real)) real = 92.5;

  // The profile set, as the server and the local file hold it. A failure part way keeps
  // what was read before it, which must save and load like the rest.
  TXMLProfilNum set;
  try {
    set.LoadFromBuffer(input);
  } catch (const Exception&) {
  }
  (void)Summary(set, true);
  CheckSetReloads(set, "profile set: saved set does not reload the same");
  if (set.ConfigNumList.Count() == 0) set.ConfigNumList.Add(std::make_unique<TXMLConfigNum>());
  Edit(set.ConfigNumList.GetItem(set.ConfigNumList.Count() - 1), raw, number, real);
  CheckSetReloads(set, "profile set: edited set does not reload the same");

  // The set's information block through a file, as the local "Profile.xml" goes.
  if ((size & 7) == 0) {
    const QString file = tempFolder + QStringLiteral("/Information.xml");
    try {
      set.Information.SaveToFile(file);
      TXMLProfilNumInformation back;
      back.LoadFromFile(file);
      if (back.SaveToBuffer() != set.Information.SaveToBuffer())
        Fail("information: file does not reload the same", set.Information.SaveToBuffer(), back.SaveToBuffer());
    } catch (const Exception& e) {
      Fail("information: file round trip raised", e.what());
    }
  }

  // The list alone and one profile alone, each for a third of the inputs: every load
  // parses each section again, which is most of the time spent here.
  if (size % 3 == 0) CheckListAlone(input);
  if (size % 3 == 1) CheckProfileAlone(input);
  if (size % 3 == 2) CheckConfigModels(input);
  return 0;
}

namespace {
void CheckListAlone(const QByteArray& input) {
  TConfigNumList list;
  try {
    list.LoadFromBuffer(input);
  } catch (const Exception&) {
  }
  const QByteArray listSaved = list.SaveWithoutHeaderToBuffer();
  TConfigNumList listAgain;
  try {
    listAgain.LoadFromBuffer(GetStringWithHeaderBetweenRootNode(listSaved));
  } catch (const Exception& e) {
    Fail("profile list: saved list does not load", listSaved, e.what());
  }
  if (listAgain.Count() != list.Count() || listAgain.SaveWithoutHeaderToBuffer() != listSaved)
    Fail("profile list: saved list does not reload the same", listSaved, listAgain.SaveWithoutHeaderToBuffer());
}

void CheckProfileAlone(const QByteArray& input) {
  TXMLConfigNum one;
  try {
    one.LoadFromBuffer(input);
  } catch (const Exception&) {
  }
  const QStringList oneRead = Summary(one);
  const QByteArray oneSaved = one.SaveWithoutHeaderToBuffer();
  TXMLConfigNum oneAgain;
  try {
    oneAgain.LoadFromBuffer(GetStringWithHeaderBetweenRootNode(oneSaved));
  } catch (const Exception& e) {
    Fail("profile: saved profile does not load", oneSaved, e.what());
  }
  if (Summary(oneAgain) != oneRead) Fail("profile: saved profile reads differently", Lines(oneRead), Lines(Summary(oneAgain)));
  if (oneAgain.SaveWithoutHeaderToBuffer() != oneSaved)
    Fail("profile: saved profile does not save the same", oneSaved, oneAgain.SaveWithoutHeaderToBuffer());
}

// The other models of the configuration server: every getter gives a value or a clear
// error, the merge of group variables holds, and a saved editor list reloads the same.
void CheckConfigModels(const QByteArray& input) {
  TXMLUser user;
  try {
    user.LoadFromBuffer(input);
  } catch (const Exception&) {
  }
  (void)Try([&] { return user.Information.GetEmail() + user.Information.GetFirstName() + user.Information.GetLastName(); });

  for (int kind = 0; kind <= 9; ++kind) {
    TXMLConfig config(static_cast<TBasketType>(kind));
    try {
      config.LoadFromBuffer(input);
    } catch (const Exception&) {
    }
    if (config.Collect) {
      TXMLBasketCollect& c = *config.Collect;
      (void)Try([&] { return c.Common.Information.GetDescription() + c.Common.BaseRoot.GetPath(); });
      (void)Try([&] { return QString::number(c.Common.BaseRoot.GetPriority()) + c.UserBasket.GetGed(); });
      (void)Try([&] { return Str(c.PreProcess.GetUsePreProcess()) + Join(c.Declaration.GetGroupVariableList()); });
      (void)Try([&] { return QString::number(c.Declaration.GetVariableList()->Count()); });
    }
    if (config.Publish) (void)Try([&] { return QString::number(config.Publish->Scenario.GetParameterList()->Count()); });
  }

  TGroupVariableList groups;
  groups.SetWithVariableList(true);
  try {
    groups.LoadFromBuffer(input);
  } catch (const Exception&) {
  }
  QStringList names;
  int available = 0;
  for (int g = 0; g < groups.Count(); ++g) {
    names << Try([&] { return groups.GetItem(g).Information.GetName(); });
    available += groups.GetItem(g).VariableList->Count();
  }
  TVariableList merged;
  try {
    UpdateVariableList(groups, &names, &merged, nullptr, true);
  } catch (const Exception&) {
  }
  if (merged.Count() > available) Fail("group variables: the merge made variables up");

  TCustomEditorList editors;
  try {
    editors.LoadFromBuffer(input);
  } catch (const Exception&) {
  }
  QByteArray saved;
  try {
    saved = editors.SaveToBuffer();
  } catch (const Exception&) {
    return;  // an editor kind that is not text: a clear error
  }
  TCustomEditorList again;
  try {
    again.LoadFromBuffer(saved);
  } catch (const Exception& e) {
    Fail("editors: saved list does not load", saved, e.what());
  }
  if (again.Count() != editors.Count() || again.SaveToBuffer() != saved)
    Fail("editors: saved list does not reload the same", saved, again.SaveToBuffer());
}
}  // namespace
