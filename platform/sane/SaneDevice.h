#pragma once
// An open SANE device: option lookup and setting with snapping to the constraint, the
// mode, source and scan area in the terms the acquisition layers use, and frame reading
// into whole chunky rows. Every libsane call goes through SaneContext's lock.
#include "platform/sane/SaneContext.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <sane/sane.h>
#include <vector>

enum class SaneColour { Lineart, Grey, Colour };

struct SaneConstraint {
  enum Kind { None, Range, WordList, StringList };
  Kind kind = None;
  double min = 0, max = 0, quant = 0;
  QList<double> words;
  QList<QByteArray> strings;
};

// One option as its descriptor states it (the window of the device's settings reads these).
struct SaneOptionInfo {
  int Index = 0;                // the option number of sane_control_option
  QByteArray Name, Title, Description;
  SANE_Value_Type Type = SANE_TYPE_GROUP;
  SANE_Unit Unit = SANE_UNIT_NONE;
  int Size = 0;                 // bytes of the value
  SANE_Int Cap = 0;
  SaneConstraint Constraint;
  // Values of an INT or FIXED option (1 for a single value, more for an array).
  int Count() const { return Type == SANE_TYPE_INT || Type == SANE_TYPE_FIXED ? std::max(1, Size / int(sizeof(SANE_Word))) : 1; }
  bool Active() const { return SANE_OPTION_IS_ACTIVE(Cap); }
  bool Settable() const { return SANE_OPTION_IS_SETTABLE(Cap); }
  bool Readable() const { return (Cap & SANE_CAP_SOFT_DETECT) != 0; }
  bool Advanced() const { return (Cap & SANE_CAP_ADVANCED) != 0; }
  // A value worth keeping: a readable, settable option that holds a value.
  bool HoldsSetting() const {
    return Type != SANE_TYPE_GROUP && Type != SANE_TYPE_BUTTON && Settable() && Readable() && !Name.isEmpty();
  }
};

// The page being read, from sane_get_parameters after sane_start.
struct SaneFrameInfo {
  int Width = 0;        // pixels per line
  int Height = -1;      // lines, -1 while unknown (hand scanners)
  int BytesPerLine = 0; // may hold padding beyond the pixels
  int Depth = 8;        // bits per sample
  int Channels = 1;     // 1 grey or lineart, 3 colour
  bool ThreePass = false;
  // The resolution options as they stood at the start (SANE parameters carry none, and
  // a backend may refuse option reads while it scans).
  double XResolution = 0, YResolution = 0;
  int BitsPerPixel() const { return Depth * Channels; }
};

class SaneDevice {
public:
  // Opens the device; raises Exception (with the SANE status text) when it cannot.
  // status receives the failing status.
  static std::unique_ptr<SaneDevice> Open(const QByteArray& name, SANE_Status* status = nullptr);
  ~SaneDevice();
  SaneDevice(const SaneDevice&) = delete;
  SaneDevice& operator=(const SaneDevice&) = delete;

  const QByteArray& Name() const { return name_; }

  // Options (inactive options count as absent).
  bool HasOption(const QByteArray& option) const;
  SANE_Value_Type OptionType(const QByteArray& option) const;
  SANE_Unit OptionUnit(const QByteArray& option) const;
  SaneConstraint Constraint(const QByteArray& option) const;
  std::optional<double> Number(const QByteArray& option) const;  // INT, FIXED, BOOL
  std::optional<QByteArray> Text(const QByteArray& option) const; // STRING
  // Sets a number snapped to the option's constraint; applied receives the value read back.
  SANE_Status SetNumber(const QByteArray& option, double wanted, double* applied = nullptr);
  SANE_Status SetText(const QByteArray& option, const QByteArray& value);
  // Sets an option from its text form ("yes", "100", "Gray"), as a command line would.
  SANE_Status SetFromText(const QByteArray& option, const QByteArray& value);
  // The value nearest to wanted that the constraint allows.
  static double Snap(const SaneConstraint& constraint, double wanted, bool integer);

  // Every descriptor after option 0, groups included, in the backend's order (inactive
  // options too: the caller looks at Active()).
  std::vector<SaneOptionInfo> Options() const;
  // The descriptor of an option by number, read afresh.
  std::optional<SaneOptionInfo> Option(int index) const;
  // Index of an option by name whether active or not; -1 when absent.
  int OptionIndex(const QByteArray& option) const;
  // An option's value in its text form: "yes"/"no", numbers joined by "," (FIXED with up
  // to 10 significant digits), the string itself.
  SANE_Status OptionValueText(int index, QByteArray* text) const;
  // Sets an option from that text form without snapping (the backend rounds and says so
  // in info: SANE_INFO_INEXACT, SANE_INFO_RELOAD_OPTIONS, SANE_INFO_RELOAD_PARAMS). One
  // number given for an array goes into every element.
  SANE_Status SetOptionValueText(int index, const QByteArray& text, SANE_Int* info = nullptr);
  // Presses a BUTTON option.
  SANE_Status PressOption(int index, SANE_Int* info = nullptr);

  // Resolution: "x-resolution" / "y-resolution" when active, else "resolution"; empty
  // when the device has none.
  QByteArray ResolutionOption(bool vertical) const;
  // The options that the resolution, colour and source routines here change: a scan that
  // sets those three puts its own values on them, whatever was chosen before.
  static QList<QByteArray> ScanSetOptions();

  // Mode by its name; a device without a lineart mode gives lineart as grey at depth 1.
  // Setting a colour resets the depth to its natural value (1 lineart, 8 otherwise).
  bool SupportsColour(SaneColour colour) const;
  SANE_Status SetColour(SaneColour colour);
  SaneColour Colour() const;
  int Depth() const;  // bits per sample now set (1, 8, 16)
  SANE_Status SetDepth(int depth);
  int BitsPerPixel() const;

  // Sources: feeder ("adf", "feeder", "automatic document", not "duplex"), flatbed
  // ("flatbed", "platen", "glass"), duplex by source entry, "duplex" switch or "adf-mode".
  bool HasFeeder() const;
  bool HasFlatbed() const;
  bool SupportsDuplex() const;
  bool FeederSelected() const;
  bool DuplexSelected() const;
  SANE_Status SelectSource(bool feeder, bool duplex);

  // Scan area in millimetres, clipped to the option ranges.
  bool MaximumAreaMm(double* width, double* height) const;
  SANE_Status SetAreaMm(double left, double top, double right, double bottom);

  // Starts a page (extra options of the test seam first). Three-pass colour is read whole
  // here and interleaved; a frame kind other than grey or colour fails with UNSUPPORTED.
  SANE_Status Start();
  const SaneFrameInfo& Frame() const { return frame_; }
  // Reads up to maxRows whole rows (Frame().BytesPerLine bytes each) into dest; calls
  // sane_read as often as needed. One-bit rows are inverted when invertOneBit (SANE: 1
  // is black). rows receives the count; EndOfFrame() tells when the page is done. A partial
  // row at the end of the data is dropped.
  SANE_Status ReadRows(uint8_t* dest, int maxRows, int* rows, bool invertOneBit);
  bool EndOfFrame() const { return eof_; }
  int RowsRead() const { return rowsRead_; }
  // sane_cancel: after the last page, a failure or an abort.
  void Cancel();
  bool Scanning() const { return scanning_; }

  // For tests: the values of the options set since opening and of the extra options, as
  // applied at the last start, in the order first set.
  SaneOptionValues AppliedOptions() const { return applied_; }

private:
  SaneDevice(std::shared_ptr<SaneContext> context, QByteArray name, SANE_Handle handle);
  int IndexOf(const QByteArray& option) const;
  const SANE_Option_Descriptor* Descriptor(int index) const;
  QByteArray SourceEntry(bool feeder, bool duplex) const;
  QByteArray ValueText(const QByteArray& option) const;
  void NoteSet(const QByteArray& option);
  SANE_Status ReadThreePass();

  std::shared_ptr<SaneContext> context_;
  QByteArray name_;
  SANE_Handle handle_ = nullptr;
  bool scanning_ = false;
  bool eof_ = false;
  int rowsRead_ = 0;
  SaneFrameInfo frame_;
  std::vector<uint8_t> interleaved_;  // a three-pass page, chunky
  size_t interleavedPos_ = 0;
  QList<QByteArray> setOrder_;
  SaneOptionValues applied_;
};
