/*
 * Compares the XML that TBasketEngineCommand writes with exact expected bytes, then has outside
 * XML readers read it back. Each test builds a command with SetCommand and AddParam and serialises
 * it with SaveToXML, or writes it into a document with WriteToXMLDocument. Parameter names are
 * checked when the XML is written, not when they are added.
 */
#include "messaging/BasketEngineXML.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "foundation/Exception.h"
#include "tests/XmlPeers.h"

namespace {

// The root element follows this directly, without a line break, because the tests compare whole
// byte strings.
const QByteArray kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

TEST(BasketEngineXML, DocumentsAsWritten) {
  struct Case {
    const char* name;
    bool request;
    std::vector<std::pair<QString, QString>> params;
    QByteArray body;  // after the declaration
  };
  // Names are compared without case and the first one wins: Docid={A}, docid={B}, DOCID={C} leave
  // one Docid element holding {A}. Without parameters there is no ParamList element, while an
  // empty value still gets an element with an empty CDATA section.
  const Case cases[] = {
      {"no parameter", true, {}, "<BasketEngine><Request><Command>Insert</Command></Request></BasketEngine>"},
      {"first value stays, one element", true,
       {{"Docid", "{A}"}, {"docid", "{B}"}, {"DOCID", "{C}"}, {"User", "jdoe"}},
       "<BasketEngine><Request><Command>Insert</Command><ParamList><Docid><![CDATA[{A}]]></Docid>"
       "<User><![CDATA[jdoe]]></User></ParamList></Request></BasketEngine>"},
      {"empty value", true, {{"Docid", ""}},
       "<BasketEngine><Request><Command>Insert</Command><ParamList><Docid><![CDATA[]]></Docid>"
       "</ParamList></Request></BasketEngine>"},
      {"UTF-8 value", true, {{"User", QString::fromUtf8("é")}},
       "<BasketEngine><Request><Command>Insert</Command><ParamList><User><![CDATA[\xC3\xA9]]></User>"
       "</ParamList></Request></BasketEngine>"},
      {"without Request", false, {{"MailUrgent", "True"}},
       "<BasketEngine><Command>Insert</Command><ParamList><MailUrgent><![CDATA[True]]></MailUrgent>"
       "</ParamList></BasketEngine>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBasketEngineCommand command(c.request);
    command.SetCommand("Insert");
    for (const auto& [name, value] : c.params) command.AddParam(name, value);
    EXPECT_EQ(command.SaveToXML(), kDeclaration + c.body);
  }
}

TEST(BasketEngineXML, ValueWithSectionEndReadsBackWhole) {
  TBasketEngineCommand command(true);
  command.SetCommand("Insert");
  // A CDATA section ends at the first "]]>", so this value can't be written as one plain section.
  // The reader must still get the five characters back as one text.
  command.AddParam("Docid", "a]]>b");
  command.AddParam("User", QString::fromUtf8("Zoë <&>"));
  QTemporaryDir dir;
  const QString path = XmlPeers::Put(dir, "basket.xml", command.SaveToXML());
  QByteArray complaints;
  EXPECT_EQ(XmlPeers::Lint(path, &complaints), 0) << complaints.constData();
  // The "|" printed after the first text separates the two values in the single output string.
  EXPECT_EQ(XmlPeers::Python(path, "print(root.find('Request/ParamList/Docid').text, end='|')\n"
                                   "print(root.find('Request/ParamList/User').text, end='')\n"),
            QString::fromUtf8("a]]>b|Zoë <&>"));
}

TEST(BasketEngineXML, ParamsClearedAndBadNamesRaise) {
  TBasketEngineCommand command(true);
  command.SetCommand("Insert");
  command.AddParam("Docid", "1");
  command.ClearParams();
  command.AddParam("Docid", "2");
  // ClearParams also forgets the names: otherwise the first Docid would win and the value would
  // still be 1.
  EXPECT_TRUE(command.SaveToXML().contains("<Docid><![CDATA[2]]></Docid>"));

  for (const char* name : {"1a", "a b", "x<", ""}) {
    TBasketEngineCommand bad(true);
    // AddParam stands outside the try block, so it has to accept the bad name; the exception is
    // expected from SaveToXML.
    bad.AddParam(name, "v");
    try {
      bad.SaveToXML();
      ADD_FAILURE() << "no failure for " << name;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("\"%1\" is not a valid XML name").arg(name));
    }
  }

  // Only into a document without document element.
  QDomDocument document;
  TBasketEngineCommand once(false);
  once.WriteToXMLDocument(document);
  // The first write gave the document its root element, so the second must throw and leave that
  // root in place.
  EXPECT_THROW(once.WriteToXMLDocument(document), Exception);
  EXPECT_EQ(document.documentElement().tagName(), "BasketEngine");
}

}  // namespace
