/*
 * Describes scanners in memory and puts them before the TWAIN and WIA managers for the lifetime of
 * one object. Scanner fills a SourceScript with the capabilities a program may negotiate and the
 * page images to deliver. Peers holds one provider for each interface, and AddSource and AddDevice
 * put scripts into them at any time in its life.
 */
#pragma once
// Scripted TWAIN sources and WIA devices registered with our managers, SANE left out.
#include "platform/twain/TwainDsm.h"
#include "platform/twain/scripted/ScriptedDataSource.h"
#include "platform/wia/WiaDeviceManager.h"
#include "platform/wia/scripted/ScriptedWiaDevice.h"

#include <gtest/gtest.h>
#include <memory>

namespace ScanTest {

// The current argument is a value from items, not a position: the resolutions start at 100, not at
// 0.
inline ScriptedCapability Cap(TW_UINT16 cap, TW_UINT16 type, QList<double> items, double current) {
  ScriptedCapability c;
  c.Cap = cap;
  c.ConType = TWON_ENUMERATION;
  c.ItemType = type;
  c.Items = std::move(items);
  c.Current = current;
  return c;
}

// A feeder scanner with one grey page of 16 x 8 pixels.
inline std::shared_ptr<SourceScript> Scanner(const QByteArray& name, int pages = 1) {
  auto s = std::make_shared<SourceScript>();
  s->ProductName = name;
  s->Capabilities = {Cap(ICAP_PIXELTYPE, TWTY_UINT16, {0, 1, 2}, 0),
                     Cap(ICAP_UNITS, TWTY_UINT16, {0}, 0),
                     Cap(ICAP_XRESOLUTION, TWTY_FIX32, {100, 200, 300}, 100),
                     Cap(ICAP_YRESOLUTION, TWTY_FIX32, {100, 200, 300}, 100),
                     Cap(ICAP_XFERMECH, TWTY_UINT16, {0, 2}, 0),
                     Cap(CAP_FEEDERENABLED, TWTY_BOOL, {0, 1}, 1),
                     Cap(ICAP_SUPPORTEDSIZES, TWTY_UINT16, {0, 1, 2, 3, 9}, 0)};
  for (int p = 0; p < pages; ++p) {
    ScriptedImage image;
    image.Width = 16;
    image.Height = 8;
    image.BitsPerPixel = 8;
    image.PixelType = TWPT_GRAY;
    image.BytesPerRow = 16;
    image.XResolution = image.YResolution = 200;
    // Pages differ by their fill byte: page 0 is all 0x40, page 1 all 0x41. The size is 16 bytes a
    // row by 8 rows, without padding.
    image.Pixels = QByteArray(16 * 8, char(0x40 + p));
    s->Images.push_back(image);
  }
  return s;
}

// Registers scripted TWAIN sources and WIA devices for one test; SANE stays out.
class Peers {
public:
  // Registration goes through static calls, so it holds for the whole process until the destructor
  // removes the same two pointers.
  Peers() {
    TwainDsm::UseSaneSources(false);
    WiaDeviceManager::UseSaneDevices(false);
    TwainDsm::AddProvider(twain);
    WiaDeviceManager::AddProvider(wia);
  }
  ~Peers() {
    TwainDsm::RemoveProvider(twain);
    WiaDeviceManager::RemoveProvider(wia);
  }
  // Initialised before the constructor body runs, so both providers exist when they are
  // registered.
  std::shared_ptr<ScriptedSourceProvider> twain = std::make_shared<ScriptedSourceProvider>();
  std::shared_ptr<ScriptedWiaProvider> wia = std::make_shared<ScriptedWiaProvider>();

  std::shared_ptr<SourceScript> AddSource(const QByteArray& name, int pages = 1) {
    return twain->Add(Scanner(name, pages));
  }
  std::shared_ptr<WiaDeviceScript> AddDevice(const QString& name) {
    auto d = std::make_shared<WiaDeviceScript>();
    d->Name = name;
    d->Id = "scripted:" + name;
    return wia->Add(d);
  }
};

}  // namespace ScanTest
