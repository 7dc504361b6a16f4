#pragma once
// Shared by the PDF tests: the fixture folder, the peers, and a check of our own that
// every in-use entry of a file's last cross-reference table points at its object.
#include "../../TestSupport.h"

#include "output/pdf/SimplePDFTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>

namespace PdfTest {

// Folder of the files made by tools/make-pdf-fixtures.sh (made once per build tree).
QString Fixtures();
QString Fixture(const QString& name);
// Fails the test with a message naming the peer when it is not installed.
bool HavePeer(const QString& program);
// Runs a peer; gives its exit code and output (stdout and stderr together).
int Peer(const QString& program, const QStringList& args, QByteArray* output = nullptr);
// qpdf --check passes.
::testing::AssertionResult QpdfChecks(const QString& file);
// Every "n" entry of the last table points at "N G obj"; empty when so, else the fault.
QString OffsetFault(const QByteArray& pdf);
// pdfinfo's "Pages:" and "Page size:" lines.
QString PdfInfo(const QString& file, const QString& field);
// The raw stream bytes of object n as qpdf reads them.
QByteArray RawStream(const QString& file, int object);
// A temporary folder that lives as long as the test binary.
QString TempDir();
// The output job's sequence: new document saved and reloaded, pages inserted before the
// template page, the template page deleted, saved over the loaded file. Gives the path.
QString Build(const QString& name, const QList<TPDFImage>& pages);
// pdfimages -list: one row of fields for each image, the header lines left out.
QList<QList<QByteArray>> ImageList(const QString& pdf);
// The message of the Exception the body raises, or "(no failure)".
QString Message(const std::function<void()>& body);

}  // namespace PdfTest
