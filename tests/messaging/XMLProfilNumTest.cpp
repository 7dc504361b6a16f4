/*
 * Loads scan profiles from XML, reads them through typed sections, changes them and writes them
 * back, checking both the values and the exact bytes. A TXMLProfilNum is filled from the server
 * fixture and hands out its profiles by index from ConfigNumList; ProfileWith makes a
 * single-profile document where one field of a TXMLConfigNum is under test. Getters answer an
 * absent or unreadable value with a default, while malformed XML, a bad index or markup inside a
 * number throws. Saved output also goes to xmllint and Python, so the model's own reader is not
 * the sole judge of it.
 */
#include "messaging/XMLProfilNum.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTemporaryDir>

#include "foundation/Exception.h"
#include "messaging/XMLConfigServerCommon.h"
#include "tests/TestSupport.h"
#include "tests/XmlPeers.h"

namespace {

QString ProfilNumFixture(const QString& name) {
  return TestSupport::SourceDir() + "/tests/fixtures/xml/" + name;
}

QByteArray ServerSet() { return TestSupport::ReadAll(ProfilNumFixture("server-profiles.xml")); }

// A TXMLConfigNum into which nothing was loaded returns this list, in this order, together with
// "All" as its default splitter.
const QStringList kAllSplitters = {"None", "A4", "PJSEP", "All"};

// A one-profile document around the given section XML, as TXMLConfigNum reads it.
QByteArray ProfileWith(const QByteArray& sections) {
  // The sections go in as raw markup, so a caller must already have escaped any & or < in its
  // texts. The inner call adds the ConfigNum element, the outer one the XML header and the root
  // around it.
  return GetStringWithHeaderBetweenRootNode(GetStringBetweenNode("ConfigNum", sections));
}

TEST(XMLProfilNum, ServerSetReadsWithEveryAccessor) {
  TXMLProfilNum set;
  set.LoadFromBuffer(ServerSet());
  // Fatal on purpose of order: with fewer profiles the GetItem calls below would throw and hide
  // the wrong count.
  ASSERT_EQ(set.ConfigNumList.Count(), 2);

  TXMLConfigNum& p = set.ConfigNumList.GetItem(0);
  EXPECT_EQ(p.Information.GetName(), "Invoices");
  EXPECT_EQ(p.Information.GetLabel_(), "Invoices (colour)");
  EXPECT_EQ(p.Information.GetScanner(), "Scanner2");
  EXPECT_TRUE(p.Information.GetAutoGenerateCopyPdf());
  EXPECT_TRUE(p.Information.GetAutoGenerateThumbnails());
  EXPECT_TRUE(p.Information.GetUserNamming());
  EXPECT_EQ(p.Information.GetUserNammingMask(), "INV_<<bsk:autoinc(0000,inv)>>");
  EXPECT_EQ(p.Color.GetDefaultValue(), "Color");  // "DefaultValue" found by "Defaultvalue"
  EXPECT_EQ(p.Color.GetValueList(), (QStringList{"BlackWhite", "Gray", "Color"}));
  EXPECT_EQ(p.Resolution.GetDefaultValue(), "Photo");
  EXPECT_EQ(p.Resolution.GetValueList().size(), 3);
  EXPECT_EQ(p.Cleanning.GetDefaultValue(), "Light");
  EXPECT_EQ(p.Cleanning.GetValueList(), (QStringList{"None", "Light"}));
  EXPECT_EQ(p.Deleting.GetDefaultValue(), "Auto");
  EXPECT_EQ(p.Deleting.GetValueList(), (QStringList{"None", "Auto"}));
  EXPECT_DOUBLE_EQ(p.Deleting.GetBrightness(), 92.5);
  EXPECT_DOUBLE_EQ(p.Deleting.GetPixel(), 1.25);
  EXPECT_EQ(p.RectoVerso.GetDefaultValue(), "RectoVerso");
  EXPECT_EQ(p.RectoVerso.GetValueList().size(), 2);
  EXPECT_EQ(p.Source.GetDefaultValue(), "Flate");
  EXPECT_EQ(p.Source.GetValueList(), (QStringList{"Feeder", "Flate"}));
  EXPECT_EQ(p.Pages.GetDefaultValue(), "MultiPage");
  EXPECT_EQ(p.Pages.GetValueList(), (QStringList{"MonoFace", "MultiPage"}));
  EXPECT_EQ(p.Ultrason.GetDefaultValue(), "High");
  EXPECT_EQ(p.Ultrason.GetValueList(), (QStringList{"None", "High"}));
  EXPECT_EQ(p.Splitter.GetDefaultValue(), "PJSEP");
  EXPECT_EQ(p.Splitter.GetValueList(), (QStringList{"None", "PJSEP"}));
  EXPECT_EQ(p.Format.GetDefaultValue(), "Tiff");
  EXPECT_EQ(p.Format.GetValueList(), (QStringList{"Pdf", "Tiff"}));
  EXPECT_EQ(p.Format.GetJpegCompression(), 70);
  EXPECT_EQ(p.Format.List(), (QStringList{"Pdf", "Tiff"}));  // reading fills the section's list
  // The section getter returns the document's text; turning it into an enumeration value is a
  // separate step for the caller.
  EXPECT_EQ(GetStringToConfigNumSplitterType(p.Splitter.GetDefaultValue()), TConfigNumSplitterType::PJSEP);

  // The second profile: other letter cases, missing sections and elements, bad numbers.
  TXMLConfigNum& q = set.ConfigNumList.GetItem(1);
  EXPECT_EQ(q.Information.GetName(), "Letters");
  EXPECT_EQ(q.Information.GetLabel_(), "");
  EXPECT_FALSE(q.Information.GetUserNamming());
  EXPECT_FALSE(q.Information.GetAutoGenerateCopyPdf());
  EXPECT_EQ(q.Color.GetDefaultValue(), "gray");
  // The getter keeps the lower-case "gray" of the document, and the conversion to the enumeration
  // accepts it despite the different case.
  EXPECT_EQ(GetStringToConfigNumColorType(q.Color.GetDefaultValue()), TConfigNumColorType::Gray);
  EXPECT_EQ(q.Resolution.GetDefaultValue(), "");
  EXPECT_EQ(q.Resolution.GetValueList(), QStringList());
  EXPECT_EQ(q.Splitter.GetDefaultValue(), "All");
  EXPECT_EQ(q.Splitter.GetValueList(), kAllSplitters);
  // A number that cannot be read is treated like a missing one: the getter gives the field's own
  // default, 90 for brightness, 2 for pixel and 85 for JPEG compression, and does not throw.
  EXPECT_DOUBLE_EQ(q.Deleting.GetBrightness(), 90);  // "bright"
  EXPECT_DOUBLE_EQ(q.Deleting.GetPixel(), 2);        // present but empty
  EXPECT_EQ(q.Format.GetJpegCompression(), 85);      // "high"
  EXPECT_EQ(q.Format.GetValueList(), QStringList()); // present but empty
}

TEST(XMLProfilNum, DefaultsAndNumberTexts) {
  // The same text goes into a real field (default 90) and an integer field (default 85).
  // Surrounding spaces and a sign are accepted by both. A decimal comma or point and an exponent
  // suit the real alone, so "92,5" gives 92.5 and 85, and "1e2" gives 100 and 85. "12a" is refused
  // whole instead of being read as 12, and 99999999999 exceeds a 32-bit integer, so the integer
  // field falls back to 85.
  const struct {
    const char* text;
    double real;
    int integer;
  } cases[] = {
      {"92,5", 92.5, 85},  {"92.5", 92.5, 85}, {" 7 ", 7, 7},     {"+12", 12, 12},
      {"-3", -3, -3},      {"1e2", 100, 85},   {"12a", 90, 85},   {"", 90, 85},
      {"99999999999", 99999999999.0, 85},
  };
  for (const auto& c : cases) {
    // A new profile for each row keeps the value of one row from reaching the next.
    TXMLConfigNum p;
    const QByteArray value = QByteArray(c.text);
    p.LoadFromBuffer(ProfileWith("<Deleting><Brightness>" + value + "</Brightness></Deleting>"
                                 "<Format><JpegCompression>" + value + "</JpegCompression></Format>"));
    EXPECT_DOUBLE_EQ(p.Deleting.GetBrightness(), c.real) << c.text;
    EXPECT_EQ(p.Format.GetJpegCompression(), c.integer) << c.text;
  }
  // Nothing is loaded here, so the sections have no elements to read and the getters must still
  // answer with their defaults.
  TXMLConfigNum absent;
  EXPECT_DOUBLE_EQ(absent.Deleting.GetBrightness(), 90);
  EXPECT_DOUBLE_EQ(absent.Deleting.GetPixel(), 2);
  EXPECT_EQ(absent.Format.GetJpegCompression(), 85);
  EXPECT_EQ(absent.Splitter.GetDefaultValue(), "All");
  EXPECT_EQ(absent.Splitter.GetValueList(), kAllSplitters);

  // The flag is true for a few known words, with case and surrounding spaces ignored, and for "1".
  // Being a nonzero number is not enough: "2" reads as false, as does an empty element.
  const struct {
    const char* text;
    bool value;
  } booleans[] = {{"Oui", true}, {" yes ", true}, {"1", true}, {"TRUE", true},
                  {"0", false},  {"no", false},   {"", false}, {"2", false}};
  for (const auto& b : booleans) {
    TXMLConfigNum p;
    p.LoadFromBuffer(ProfileWith("<Information><UserNamming>" + QByteArray(b.text) +
                                 "</UserNamming></Information>"));
    EXPECT_EQ(p.Information.GetUserNamming(), b.value) << b.text;
  }
}

TEST(XMLProfilNum, RealsAreWrittenWithAPointWhateverTheLocale) {
  // A default-constructed QLocale copies the current default, so it has to be taken before
  // setDefault for the later restore to work.
  const QLocale before;
  // French writes 92.5 as "92,5"; a setter that formatted through the default locale would put
  // that comma into the XML.
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  TXMLConfigNum p;
  p.Deleting.SetBrightness(92.5);
  p.Deleting.SetPixel(90);
  // The default locale is shared by the whole process, so it goes back as soon as the setters have
  // run, ahead of the checks.
  QLocale::setDefault(before);
  EXPECT_EQ(p.Deleting.RootXML(),
            "<Deleting><Brightness><![CDATA[92.5]]></Brightness><Pixel><![CDATA[90]]></Pixel></Deleting>");
  EXPECT_DOUBLE_EQ(p.Deleting.GetBrightness(), 92.5);
  // 0.1 has no exact binary form; the written text must be the short "0.1", without the trailing
  // digits of the stored double.
  p.Deleting.SetBrightness(0.1);
  EXPECT_EQ(p.Deleting.GetNodeText("Brightness", true, false), "0.1");
}

TEST(XMLProfilNum, FreshProfileAfterInformationDefaults) {
  TXMLConfigNum p;
  // Defaults are set for the Information section alone; the fixture compared below shows what the
  // whole profile then looks like.
  p.Information.SetDefaultValue();
  EXPECT_EQ(p.Information.GetScanner(), "Scanner1");
  EXPECT_TRUE(p.Information.GetUserNamming());
  EXPECT_EQ(p.Information.List(), QStringList());
  QTemporaryDir dir;
  const QString saved = XmlPeers::Put(dir, "fresh.xml", p.SaveWithoutHeaderToBuffer());
  EXPECT_EQ(XmlPeers::Lint(saved), 0);
  const QByteArray canonical = XmlPeers::Canonical(saved);
  // Two empty canonical forms would compare equal, so the comparison with the fixture means
  // something only if this one holds text.
  EXPECT_FALSE(canonical.isEmpty());
  EXPECT_EQ(canonical, XmlPeers::Canonical(ProfilNumFixture("fresh-profile.xml")));

  // New elements go in as CDATA; the colour's element is written "Defaultvalue".
  p.Color.SetDefaultValue_("Gray");
  // Elements that do not exist yet are appended in call order, which is why Light, Advanced and
  // Rapid appear below in that sequence and not sorted by name or number.
  p.Cleanning.SetLight(3);
  p.Cleanning.SetAdvanced(6);
  p.Cleanning.SetRapid(1);
  // Lists are stored as comma text in one element. An item with a space is put in quotes, so
  // {"Pdf", "Two words"} becomes Pdf,"Two words" and reads back as two items.
  p.Format.SetValueList({"Pdf", "Two words"});
  p.Format.SetJpegCompression(60);
  p.Information.SetProfilNumList({"a", "b c"});
  EXPECT_EQ(p.Color.RootXML(), "<Color><Defaultvalue><![CDATA[Gray]]></Defaultvalue></Color>");
  EXPECT_EQ(p.Cleanning.RootXML(),
            "<Cleanning><Light><![CDATA[3]]></Light><Advanced><![CDATA[6]]></Advanced>"
            "<Rapid><![CDATA[1]]></Rapid></Cleanning>");
  EXPECT_EQ(p.Format.GetValueList(), (QStringList{"Pdf", "Two words"}));
  EXPECT_EQ(p.Format.GetNodeText("ValueList", true, false), "Pdf,\"Two words\"");
  EXPECT_EQ(p.Format.GetJpegCompression(), 60);
  EXPECT_EQ(p.Information.GetNodeText("ProfilNumList", true, false), "a,\"b c\"");
  // An existing element keeps its place and kind.
  p.Information.SetName("First");
  // A section keeps a current node that other calls move. Going to the root first makes the next
  // call step to the root's first child, and GetCurrentNodeXML then writes that child, which must
  // still be Name.
  p.Information.GotoRootNode();
  ASSERT_TRUE(p.Information.GetFirstChildNode(""));
  EXPECT_EQ(p.Information.GetCurrentNodeXML(), "<Name><![CDATA[First]]></Name>");
}

TEST(XMLProfilNum, SetRoundTripsByteForByteAndPeersReadIt) {
  TXMLProfilNum set;
  set.LoadFromBuffer(ServerSet());
  TXMLConfigNum& p = set.ConfigNumList.GetItem(1);
  // The mask holds "]]>", which would end a CDATA section early, so the writer cannot copy it
  // unchanged into a single section. The Japanese text here and the emoji in the label check that
  // characters of three and four UTF-8 bytes survive too.
  p.Information.SetUserNammingMask(QString::fromUtf8("Doc_]]>_<<bsk:datetime()>>_日本"));
  p.Information.SetLabel_(QString::fromUtf8("Lettres € 😀"));
  p.Deleting.SetBrightness(87.25);

  const QByteArray saved = set.SaveToBuffer();
  EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConfigServer><ProfilNum>"));
  EXPECT_TRUE(saved.endsWith("</ConfigNumList></ProfilNum></ConfigServer>"));

  TXMLProfilNum again;
  again.LoadFromBuffer(saved);
  ASSERT_EQ(again.ConfigNumList.Count(), 2);
  // Loading and saving again must reach the same bytes, so repeated edits do not pile up changes
  // in parts nobody touched.
  EXPECT_EQ(again.SaveToBuffer(), saved);
  TXMLConfigNum& q = again.ConfigNumList.GetItem(1);
  EXPECT_EQ(q.Information.GetUserNammingMask(), QString::fromUtf8("Doc_]]>_<<bsk:datetime()>>_日本"));
  EXPECT_EQ(q.Information.GetLabel_(), QString::fromUtf8("Lettres € 😀"));
  EXPECT_DOUBLE_EQ(q.Deleting.GetBrightness(), 87.25);
  // These elements are not read through typed getters here; their attribute and the escaped & must
  // still come through a load and a save unchanged.
  again.Information.GotoRootNode();
  EXPECT_EQ(again.Information.GetCurrentNodeXML(),
            "<Information><Version>3</Version><Owner kind=\"basket\">Scan &amp; Co</Owner></Information>");
  EXPECT_EQ(q.Separator.RootXML(), "<Separator/>");
  EXPECT_EQ(again.ConfigNumList.GetItem(0).Separator.RootXML(),
            "<Separator><Barcode type=\"DataMatrix\">SEP</Barcode></Separator>");

  QTemporaryDir dir;
  const QString path = XmlPeers::Put(dir, "Profile.xml", saved);
  QByteArray complaints;
  EXPECT_EQ(XmlPeers::Lint(path, &complaints), 0) << complaints.toStdString();
  // The loop prints the first child of each profile's first section, which is its name. Python's
  // find returns the first match, so the mask is that of profile 0, while index [1] picks the
  // changed brightness of the second profile.
  EXPECT_EQ(XmlPeers::Python(path,
                             "for c in root.find('ProfilNum/ConfigNumList'):\n"
                             "    print(c[0][0].text)\n"
                             "print(root.find('ProfilNum/Information/Owner').text)\n"
                             "m = root.find('ProfilNum/ConfigNumList/ConfigNum/Information/UserNammingMask')\n"
                             "print(m.text)\n"
                             "print(root.find('ProfilNum/ConfigNumList')[1].find('Deleting/Brightness').text)\n"),
            QString::fromUtf8("Invoices\nLetters\nScan & Co\nINV_<<bsk:autoinc(0000,inv)>>\n87.25\n"));
  // ElementTree matches tags by exact case, so lower-case "information" finds the second profile
  // and skips the first. This also proves that saving keeps the letter case of the loaded tags.
  EXPECT_EQ(XmlPeers::Python(path, "print(root.findall('.//information/UserNammingMask')[0].text)\n"),
            QString::fromUtf8("Doc_]]>_<<bsk:datetime()>>_日本\n"));
}

TEST(XMLProfilNum, LoadingTwiceAppends) {
  TXMLProfilNum set;
  set.LoadFromBuffer(ServerSet());
  // A load adds to the list without clearing it, so the second copy takes indexes 2 and 3 in
  // document order. Use a new TXMLProfilNum where the old profiles must not remain.
  set.LoadFromBuffer(ServerSet());
  ASSERT_EQ(set.ConfigNumList.Count(), 4);
  EXPECT_EQ(set.ConfigNumList.GetItem(2).Information.GetName(), "Invoices");
  EXPECT_EQ(set.ConfigNumList.GetItem(3).Information.GetName(), "Letters");

  TXMLProfilNum empty;
  // An empty set still writes both of its parts. The list is written as a start and an end tag,
  // unlike the self-closed Information, and this comparison is byte for byte.
  EXPECT_EQ(empty.SaveToBuffer(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConfigServer><ProfilNum><Information/>"
            "<ConfigNumList></ConfigNumList></ProfilNum></ConfigServer>");
}

TEST(XMLProfilNum, FailuresCarryTheModelPrefixes) {
  // Gives the message of the thrown Exception, or an empty string if nothing was thrown, so a
  // missing failure makes the prefix checks fail. Other exception types pass through to the test
  // runner.
  auto failure = [](auto&& body) -> QString {
    try {
      body();
    } catch (const Exception& e) {
      return e.Message();
    }
    return {};
  };
  TXMLProfilNum set;
  set.LoadFromBuffer(ServerSet());
  // Messages build up from the inside out: the parser's own text comes last, and the calling
  // method puts its bracketed name in front.
  EXPECT_TRUE(failure([&] { set.LoadFromBuffer("<ConfigServer><ProfilNum>"); })
                  .startsWith("[TXMLProfilNum.LoadFromBuffer]..TXMLModule.LoadFromBuffer : "));
  EXPECT_EQ(set.ConfigNumList.Count(), 2);  // what was loaded before stays
  // With two profiles the valid indexes are 0 and 1. Both ends of the range are checked, and the
  // message repeats the index that was asked for.
  EXPECT_EQ(failure([&] { set.ConfigNumList.GetItem(5); }),
            "[TConfigNumList.GetItem/]..List index out of bounds (5)");
  EXPECT_EQ(failure([&] { set.ConfigNumList.GetItem(-1); }),
            "[TConfigNumList.GetItem/]..List index out of bounds (-1)");
  EXPECT_TRUE(failure([&] { set.ConfigNumList.Add(nullptr); }).startsWith("[TConfigNumList.Add/].."));
  EXPECT_TRUE(failure([&] { set.ConfigNumList.LoadFromBuffer("<x"); })
                  .startsWith("[TConfigNumList.LoadFromBuffer].."));

  TXMLConfigNum p;
  // Markup beside the digits is an error, unlike text that is no number: the getter throws here
  // and does not fall back to 90.
  p.LoadFromBuffer(ProfileWith("<Deleting><Brightness>9<b/></Brightness></Deleting>"));
  EXPECT_TRUE(failure([&] { p.Deleting.GetBrightness(); })
                  .startsWith("[TXMLConfigNumDeleting.GetBrightness]..TXMLModule.GetNodeText : "));
  EXPECT_TRUE(failure([&] { p.LoadFromBuffer(""); }).startsWith("[TXMLConfigNum.LoadFromBuffer].."));
}

}  // namespace
