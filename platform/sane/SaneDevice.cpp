/*
 * Drives one open SANE device: it maps colour, depth, paper source and scan area onto whatever
 * options the backend offers, then starts a page and hands out its rows. Options are looked up
 * afresh at each access, because setting one can change or disable others. Successful value
 * settings are remembered in order, and Start records what the device reports for them just before
 * scanning. Start has to come before ReadRows, and the scan counts as running until Cancel, even
 * after a failed start. Three-pass colour pages are read whole inside Start and served from
 * memory, while other pages stream from the backend. Calls on the device run under the lock of
 * SaneContext::Call, which is recursive so that methods can nest.
 */
#include "platform/sane/SaneDevice.h"

#include "foundation/Exception.h"

#include <QDebug>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Only the text is lowered, so the words passed in must be lower case already.
bool ContainsAny(const QByteArray& text, std::initializer_list<const char*> words) {
  QByteArray lower = text.toLower();
  for (const char* w : words)
    if (lower.contains(w)) return true;
  return false;
}

// Compares whole strings with both sides lowered, so "gray" equals "Gray" but "Gray 16" does not.
bool EqualsAny(const QByteArray& text, std::initializer_list<const char*> words) {
  QByteArray lower = text.toLower();
  for (const char* w : words)
    if (lower == QByteArray(w).toLower()) return true;
  return false;
}

const std::initializer_list<const char*> kLineartModes = {"Lineart", "Binary", "Black & White",
                                                          "Monochrome"};
const std::initializer_list<const char*> kGreyModes = {"Gray", "Grayscale"};
const std::initializer_list<const char*> kColourModes = {"Color", "Colour"};

// An entry naming duplex is left out so that a simplex request cannot pick it: "ADF" passes, "ADF
// Duplex" does not.
bool IsFeederEntry(const QByteArray& entry) {
  return ContainsAny(entry, {"adf", "feeder", "automatic document"}) &&
         !ContainsAny(entry, {"duplex"});
}
bool IsFlatbedEntry(const QByteArray& entry) {
  return ContainsAny(entry, {"flatbed", "platen", "glass"});
}

// A page larger than this cannot be held (three-pass pages are read whole).
constexpr size_t kMaxPageBytes = size_t(1) << 30;

}  // namespace

// The context reference is taken before sane_open and moved into the device, so SANE stays up as
// long as the handle exists. The status is stored before the throw, which lets a caller that
// catches the exception still see why the open failed.
std::unique_ptr<SaneDevice> SaneDevice::Open(const QByteArray& name, SANE_Status* status) {
  auto context = SaneContext::Acquire();
  SANE_Handle handle = nullptr;
  SANE_Status result = SaneContext::Call([&] { return sane_open(name.constData(), &handle); });
  if (status) *status = result;
  if (result != SANE_STATUS_GOOD || !handle)
    throw Exception(QStringLiteral("SANE device %1 cannot be opened: %2")
                        .arg(QString::fromUtf8(name), QString::fromUtf8(sane_strstatus(result))));
  return std::unique_ptr<SaneDevice>(new SaneDevice(std::move(context), name, handle));
}

SaneDevice::SaneDevice(std::shared_ptr<SaneContext> context, QByteArray name, SANE_Handle handle)
    : context_(std::move(context)), name_(std::move(name)), handle_(handle) {}

// A running scan is cancelled before the handle is closed. The context member is released only
// after this body, so sane_exit cannot run ahead of sane_close.
SaneDevice::~SaneDevice() {
  Cancel();
  SaneContext::Call([&] { sane_close(handle_); });
}

// The descriptor belongs to the backend, and its contents can change when an option is set, so it
// should not be kept across a setting.
const SANE_Option_Descriptor* SaneDevice::Descriptor(int index) const {
  return SaneContext::Call([&] { return sane_get_option_descriptor(handle_, index); });
}

// Option 0 holds the number of options, so the search starts at 1 and a result above 0 means
// found. An inactive option counts as absent here; OptionIndex finds it all the same.
int SaneDevice::IndexOf(const QByteArray& option) const {
  return SaneContext::Call([&] {
    for (int i = 1;; ++i) {
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
      if (!d) return -1;
      if (d->name && option == d->name) {
        if (!SANE_OPTION_IS_ACTIVE(d->cap)) return -1;
        return i;
      }
    }
  });
}

bool SaneDevice::HasOption(const QByteArray& option) const { return IndexOf(option) > 0; }

// SANE_TYPE_GROUP stands for an absent option: a group carries no value, so the switches in
// SetFromText and ValueText fall to their default branch.
SANE_Value_Type SaneDevice::OptionType(const QByteArray& option) const {
  int i = IndexOf(option);
  return i > 0 ? Descriptor(i)->type : SANE_TYPE_GROUP;
}

SANE_Unit SaneDevice::OptionUnit(const QByteArray& option) const {
  int i = IndexOf(option);
  return i > 0 ? Descriptor(i)->unit : SANE_UNIT_NONE;
}

// Copies the constraint out of the backend's memory as plain numbers or strings. The result stays
// as constructed when the option is absent or has no constraint.
SaneConstraint SaneDevice::Constraint(const QByteArray& option) const {
  SaneConstraint c;
  // One lock spans the lookup and the copying, so no other thread can alter the descriptor in
  // between; IndexOf takes the same lock again.
  SaneContext::Call([&] {
    int i = IndexOf(option);
    if (i <= 0) return;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
    // Fixed-point words carry 16 fraction bits, so 65536 becomes 1.0; integers convert as they
    // are.
    auto num = [&](SANE_Word w) { return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w); };
    switch (d->constraint_type) {
      case SANE_CONSTRAINT_RANGE:
        c.kind = SaneConstraint::Range;
        c.min = num(d->constraint.range->min);
        c.max = num(d->constraint.range->max);
        c.quant = num(d->constraint.range->quant);
        break;
      case SANE_CONSTRAINT_WORD_LIST:
        c.kind = SaneConstraint::WordList;
        // The first word is the length of the list: {3, 75, 150, 300} yields 75, 150 and 300.
        for (int k = 1; k <= d->constraint.word_list[0]; ++k) c.words.append(num(d->constraint.word_list[k]));
        break;
      case SANE_CONSTRAINT_STRING_LIST:
        c.kind = SaneConstraint::StringList;
        for (int k = 0; d->constraint.string_list[k]; ++k) c.strings.append(d->constraint.string_list[k]);
        break;
      default:
        break;
    }
  });
  return c;
}

// Gives no value when the option is absent, inactive, not numeric or refused by the backend.
// Switches read as 0 or 1, and an array option gives its first element only.
std::optional<double> SaneDevice::Number(const QByteArray& option) const {
  return SaneContext::Call([&]() -> std::optional<double> {
    int i = IndexOf(option);
    if (i <= 0) return std::nullopt;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
    if (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED && d->type != SANE_TYPE_BOOL)
      return std::nullopt;
    // The backend fills the whole option, so the buffer follows the descriptor's size: 1024 bytes
    // need 256 words even though only the first is used.
    std::vector<SANE_Word> words(std::max<size_t>(1, d->size / sizeof(SANE_Word)));
    if (sane_control_option(handle_, i, SANE_ACTION_GET_VALUE, words.data(), nullptr) !=
        SANE_STATUS_GOOD)
      return std::nullopt;
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(words[0]) : double(words[0]);
  });
}

std::optional<QByteArray> SaneDevice::Text(const QByteArray& option) const {
  return SaneContext::Call([&]() -> std::optional<QByteArray> {
    int i = IndexOf(option);
    if (i <= 0) return std::nullopt;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
    if (d->type != SANE_TYPE_STRING) return std::nullopt;
    // The spare zero byte guarantees an end even if the backend fills the whole size, and the copy
    // below stops at the first zero.
    QByteArray buffer(d->size + 1, '\0');
    if (sane_control_option(handle_, i, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) !=
        SANE_STATUS_GOOD)
      return std::nullopt;
    return QByteArray(buffer.constData());
  });
}

// Moves a wanted value to the nearest one the constraint allows; without a range or list it passes
// through, rounded when an integer is asked for.
double SaneDevice::Snap(const SaneConstraint& c, double wanted, bool integer) {
  double v = wanted;
  if (c.kind == SaneConstraint::Range) {
    v = std::clamp(v, c.min, c.max);
    if (c.quant > 0) {
      // Steps are counted from the minimum, and rounding can overshoot the maximum. With range 0
      // to 215 and step 10, a wanted 215 rounds to 220 and is taken back to 210.
      v = c.min + std::round((v - c.min) / c.quant) * c.quant;
      if (v > c.max) v -= c.quant;
    }
  } else if (c.kind == SaneConstraint::WordList && !c.words.isEmpty()) {
    // With 75, 150 and 300, a wanted 200 gives 150. On a tie such as 225 the earlier entry stays,
    // since only a strictly smaller distance replaces it.
    double best = c.words[0];
    for (double w : c.words)
      if (std::fabs(w - wanted) < std::fabs(best - wanted)) best = w;
    v = best;
  }
  return integer ? std::round(v) : v;
}

// An option set again keeps its first position, so the recorded list holds each name once.
void SaneDevice::NoteSet(const QByteArray& option) {
  if (!setOrder_.contains(option)) setOrder_.append(option);
}

// Fits the value to the option's type and constraint before writing it. A missing, inactive or
// read-only option gives UNSUPPORTED, a type without a number INVAL, and neither touches the
// device.
SANE_Status SaneDevice::SetNumber(const QByteArray& option, double wanted, double* applied) {
  return SaneContext::Call([&] {
    int i = IndexOf(option);
    if (i <= 0) return SANE_STATUS_UNSUPPORTED;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
    if (!SANE_OPTION_IS_SETTABLE(d->cap)) return SANE_STATUS_UNSUPPORTED;
    SANE_Word word;
    if (d->type == SANE_TYPE_BOOL) {
      word = wanted != 0 ? SANE_TRUE : SANE_FALSE;
    } else if (d->type == SANE_TYPE_INT) {
      word = SANE_Word(Snap(Constraint(option), wanted, true));
    } else if (d->type == SANE_TYPE_FIXED) {
      word = SANE_FIX(Snap(Constraint(option), wanted, false));
    } else {
      return SANE_STATUS_INVAL;
    }
    // Array options (gamma tables) get the value in every element.
    std::vector<SANE_Word> words(std::max<size_t>(1, d->size / sizeof(SANE_Word)), word);
    SANE_Int info = 0;
    SANE_Status status = sane_control_option(handle_, i, SANE_ACTION_SET_VALUE, words.data(), &info);
    if (status != SANE_STATUS_GOOD) return status;
    NoteSet(option);
    // The value is read back because the backend may round it further; the wanted one is reported
    // only when it cannot be read.
    if (applied) *applied = Number(option).value_or(wanted);
    return SANE_STATUS_GOOD;
  });
}

SANE_Status SaneDevice::SetText(const QByteArray& option, const QByteArray& value) {
  return SaneContext::Call([&] {
    int i = IndexOf(option);
    if (i <= 0) return SANE_STATUS_UNSUPPORTED;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
    if (!SANE_OPTION_IS_SETTABLE(d->cap) || d->type != SANE_TYPE_STRING) return SANE_STATUS_UNSUPPORTED;
    // The size includes the terminating zero, so an option of size 8 takes at most 7 bytes.
    if (value.size() >= d->size) return SANE_STATUS_INVAL;
    // The buffer has the option's full size and is zero-filled, which both terminates the text and
    // gives the backend all the bytes it may read.
    QByteArray buffer(d->size, '\0');
    std::memcpy(buffer.data(), value.constData(), value.size());
    SANE_Int info = 0;
    SANE_Status status = sane_control_option(handle_, i, SANE_ACTION_SET_VALUE, buffer.data(), &info);
    if (status == SANE_STATUS_GOOD) NoteSet(option);
    return status;
  });
}

// Picks the setter by the option's type. Numbers go through SetNumber and are therefore snapped to
// the constraint, while text that is no number is refused. For a switch, whatever is not yes, true
// or 1 means off.
SANE_Status SaneDevice::SetFromText(const QByteArray& option, const QByteArray& value) {
  switch (OptionType(option)) {
    case SANE_TYPE_BOOL: {
      QByteArray v = value.toLower();
      return SetNumber(option, (v == "yes" || v == "true" || v == "1") ? 1 : 0);
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
      bool ok = false;
      double d = value.toDouble(&ok);
      return ok ? SetNumber(option, d) : SANE_STATUS_INVAL;
    }
    case SANE_TYPE_STRING:
      return SetText(option, value);
    default:
      return SANE_STATUS_UNSUPPORTED;
  }
}

// Writes values in the form SetFromText reads. A number that cannot be read shows as 0, an
// unreadable string as empty.
QByteArray SaneDevice::ValueText(const QByteArray& option) const {
  switch (OptionType(option)) {
    case SANE_TYPE_BOOL:
      return Number(option).value_or(0) != 0 ? "yes" : "no";
    case SANE_TYPE_INT:
      return QByteArray::number(qint64(Number(option).value_or(0)));
    case SANE_TYPE_FIXED:
      // Ten digits show the stored fixed-point value and not the one asked for: 215.9 is held as
      // 14149222/65536 and prints as 215.8999939.
      return QByteArray::number(Number(option).value_or(0), 'g', 10);
    case SANE_TYPE_STRING:
      return Text(option).value_or(QByteArray());
    default:
      return {};
  }
}

// An option for the single axis wins over the shared "resolution", which then serves both
// directions. The name is empty when the device has neither.
QByteArray SaneDevice::ResolutionOption(bool vertical) const {
  QByteArray own = vertical ? "y-resolution" : "x-resolution";
  if (HasOption(own)) return own;
  if (HasOption("resolution")) return "resolution";
  return {};
}

QList<QByteArray> SaneDevice::ScanSetOptions() {
  // Setting a colour resets the depth; the source may carry duplex in a switch of its own.
  return {"resolution", "x-resolution", "y-resolution", "mode", "depth", "source", "duplex", "adf-mode"};
}

namespace {
// Returns the device's own spelling, which is what must be written back. When several entries
// match, the first in the device's list wins.
QByteArray FindMode(const SaneConstraint& modes, std::initializer_list<const char*> names) {
  for (const auto& m : modes.strings)
    if (EqualsAny(m, names)) return m;
  return {};
}
}  // namespace

// Line art is also possible without a mode of its own, through a grey mode whose depth list
// contains 1.
bool SaneDevice::SupportsColour(SaneColour colour) const {
  SaneConstraint modes = Constraint("mode");
  switch (colour) {
    case SaneColour::Lineart:
      return !FindMode(modes, kLineartModes).isEmpty() ||
             (!FindMode(modes, kGreyModes).isEmpty() && Constraint("depth").words.contains(1));
    case SaneColour::Grey:
      return !FindMode(modes, kGreyModes).isEmpty();
    case SaneColour::Colour:
      return !FindMode(modes, kColourModes).isEmpty();
  }
  return false;
}

// Sets the mode and then the depth: 1 for line art, 8 for grey and colour. A device with only
// "Gray" and depths 1 and 8 gives line art as "Gray" at depth 1. Choosing a colour therefore
// undoes an earlier 16-bit setting wherever the depth can be set.
SANE_Status SaneDevice::SetColour(SaneColour colour) {
  SaneConstraint modes = Constraint("mode");
  QByteArray mode;
  int depth = 8;
  if (colour == SaneColour::Lineart) {
    depth = 1;
    mode = FindMode(modes, kLineartModes);
    if (mode.isEmpty()) mode = FindMode(modes, kGreyModes);
  } else {
    mode = FindMode(modes, colour == SaneColour::Grey ? kGreyModes : kColourModes);
  }
  if (mode.isEmpty()) return SANE_STATUS_UNSUPPORTED;
  // The mode goes first because it can change or disable the depth option, which is looked up only
  // afterwards.
  SANE_Status status = SetText("mode", mode);
  if (status != SANE_STATUS_GOOD) return status;
  if (HasOption("depth")) {
    // A lineart mode of its own carries its depth already.
    if (colour == SaneColour::Lineart && EqualsAny(mode, kLineartModes)) return SANE_STATUS_GOOD;
    return SetNumber("depth", depth);
  }
  // With no depth to set, a grey mode cannot be brought down to one bit, so line art succeeds only
  // through a mode of its own.
  return colour == SaneColour::Lineart && !EqualsAny(mode, kLineartModes) ? SANE_STATUS_UNSUPPORTED
                                                                          : SANE_STATUS_GOOD;
}

// A mode under an unknown name, or no mode at all, is judged by its depth: one bit means line art,
// anything else grey.
SaneColour SaneDevice::Colour() const {
  QByteArray mode = Text("mode").value_or(QByteArray());
  if (EqualsAny(mode, kLineartModes)) return SaneColour::Lineart;
  if (EqualsAny(mode, kColourModes)) return SaneColour::Colour;
  return Depth() == 1 ? SaneColour::Lineart : SaneColour::Grey;
}

// Bits per sample, not per pixel. An active depth option decides; without one the mode name does,
// with 1 for line art and 8 otherwise.
int SaneDevice::Depth() const {
  if (auto d = Number("depth")) return int(*d);
  QByteArray mode = Text("mode").value_or(QByteArray());
  return EqualsAny(mode, kLineartModes) ? 1 : 8;
}

// Without a depth option only the depth already in effect is accepted. A listed depth must match
// exactly, because SetNumber alone would quietly move 12 to a neighbouring entry.
SANE_Status SaneDevice::SetDepth(int depth) {
  if (!HasOption("depth")) return Depth() == depth ? SANE_STATUS_GOOD : SANE_STATUS_UNSUPPORTED;
  if (!Constraint("depth").words.isEmpty() && !Constraint("depth").words.contains(depth))
    return SANE_STATUS_INVAL;
  return SetNumber("depth", depth);
}

// Line art is one bit whatever the depth option says; colour at depth 16 gives 48.
int SaneDevice::BitsPerPixel() const {
  SaneColour c = Colour();
  if (c == SaneColour::Lineart) return 1;
  return c == SaneColour::Colour ? 3 * Depth() : Depth();
}

// Duplex outranks the feeder flag. From "Flatbed", "ADF" and "ADF Duplex", a plain request gives
// the first, a feeder the second and duplex the third. The result is empty when nothing fits.
QByteArray SaneDevice::SourceEntry(bool feeder, bool duplex) const {
  SaneConstraint sources = Constraint("source");
  for (const auto& s : sources.strings) {
    if (duplex && ContainsAny(s, {"duplex"})) return s;
    if (!duplex && feeder && IsFeederEntry(s)) return s;
    if (!duplex && !feeder && IsFlatbedEntry(s)) return s;
  }
  return {};
}

// A device whose only feeder entry is a duplex one still counts as having a feeder.
bool SaneDevice::HasFeeder() const {
  return !SourceEntry(true, false).isEmpty() || !SourceEntry(true, true).isEmpty();
}
bool SaneDevice::HasFlatbed() const { return !SourceEntry(false, false).isEmpty(); }

// Duplex can be offered in three ways: as a source entry, as an on/off option, or as a choice of
// "adf-mode".
bool SaneDevice::SupportsDuplex() const {
  if (!SourceEntry(true, true).isEmpty()) return true;
  if (OptionType("duplex") == SANE_TYPE_BOOL) return true;
  for (const auto& m : Constraint("adf-mode").strings)
    if (m.compare("Duplex", Qt::CaseInsensitive) == 0) return true;
  return false;
}

// IsFeederEntry rejects duplex entries, so they are added back here.
bool SaneDevice::FeederSelected() const {
  QByteArray s = Text("source").value_or(QByteArray());
  return IsFeederEntry(s) || ContainsAny(s, {"duplex"});
}

// A source entry naming duplex settles it. Otherwise the separate switch counts only while a
// feeder is selected, since it may still be on from earlier when the flatbed is chosen.
bool SaneDevice::DuplexSelected() const {
  QByteArray s = Text("source").value_or(QByteArray());
  if (ContainsAny(s, {"duplex"})) return true;
  if (!FeederSelected()) return false;
  if (OptionType("duplex") == SANE_TYPE_BOOL) return Number("duplex").value_or(0) != 0;
  return Text("adf-mode").value_or(QByteArray()).compare("Duplex", Qt::CaseInsensitive) == 0;
}

SANE_Status SaneDevice::SelectSource(bool feeder, bool duplex) {
  if (!HasOption("source")) return SANE_STATUS_UNSUPPORTED;
  if (!feeder) {
    // A flatbed with duplex asked stays a flatbed.
    QByteArray flatbed = SourceEntry(false, false);
    return flatbed.isEmpty() ? SANE_STATUS_UNSUPPORTED : SetText("source", flatbed);
  }
  // A source entry that names duplex needs no further switch. Otherwise the plain feeder is chosen
  // and duplex is set separately.
  QByteArray entry = duplex ? SourceEntry(true, true) : QByteArray();
  if (!entry.isEmpty()) return SetText("source", entry);
  entry = SourceEntry(true, false);
  if (entry.isEmpty()) return SANE_STATUS_UNSUPPORTED;
  // The source comes first because the duplex option may become active only with the feeder
  // selected.
  SANE_Status status = SetText("source", entry);
  if (status != SANE_STATUS_GOOD) return status;
  // Simplex is written as well as duplex, so that a switch left on by an earlier scan does not
  // carry over.
  if (OptionType("duplex") == SANE_TYPE_BOOL) return SetNumber("duplex", duplex ? 1 : 0);
  if (HasOption("adf-mode")) {
    for (const auto& m : Constraint("adf-mode").strings)
      if (m.compare(duplex ? "Duplex" : "Simplex", Qt::CaseInsensitive) == 0) return SetText("adf-mode", m);
  }
  // Reached when no switch was found. Simplex needs none; duplex is reported as unsupported, with
  // the feeder already selected.
  return duplex ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

// The largest bottom-right corner is taken as the scan area. Both axes need a range; otherwise the
// outputs stay untouched.
bool SaneDevice::MaximumAreaMm(double* width, double* height) const {
  SaneConstraint x = Constraint("br-x"), y = Constraint("br-y");
  if (x.kind != SaneConstraint::Range || y.kind != SaneConstraint::Range) return false;
  *width = x.max;
  *height = y.max;
  return true;
}

SANE_Status SaneDevice::SetAreaMm(double left, double top, double right, double bottom) {
  // All four options are checked before the first is written, so a device lacking one is left
  // unchanged.
  for (const char* o : {"tl-x", "tl-y", "br-x", "br-y"})
    if (!HasOption(o)) return SANE_STATUS_UNSUPPORTED;
  // The top-left corner first, so the area never turns inside out on the way.
  SANE_Status status = SetNumber("tl-x", left);
  if (status == SANE_STATUS_GOOD) status = SetNumber("tl-y", top);
  if (status == SANE_STATUS_GOOD) status = SetNumber("br-x", right);
  if (status == SANE_STATUS_GOOD) status = SetNumber("br-y", bottom);
  return status;
}

// Starts one page and checks that its format is one ReadRows can deliver. The extra options go in
// last, so they override the mapped settings, and a refused one is logged without stopping the
// scan.
SANE_Status SaneDevice::Start() {
  for (const auto& [option, value] : SaneContext::ExtraOptions(name_)) {
    SANE_Status s = SetFromText(option, value);
    if (s != SANE_STATUS_GOOD)
      qWarning("SANE option %s=%s refused: %s", option.constData(), value.constData(), sane_strstatus(s));
  }
  // Values are read back after the extra options, so the record shows what the device really
  // holds. Options that have since become inactive are left out.
  applied_.clear();
  for (const auto& option : setOrder_)
    if (HasOption(option)) applied_.append({option, ValueText(option)});
  SaneContext::RecordAppliedOptions(name_, applied_);

  auto resolution = [&](bool vertical) {
    QByteArray option = ResolutionOption(vertical);
    return option.isEmpty() ? 0.0 : Number(option).value_or(0);
  };
  const double xResolution = resolution(false), yResolution = resolution(true);
  eof_ = false;
  rowsRead_ = 0;
  interleaved_.clear();
  interleavedPos_ = 0;
  SANE_Status status = SaneContext::Call([&] { return sane_start(handle_); });
  scanning_ = true;  // a failed start still needs its sane_cancel
  if (status != SANE_STATUS_GOOD) return status;
  SANE_Parameters p{};
  status = SaneContext::Call([&] { return sane_get_parameters(handle_, &p); });
  if (status != SANE_STATUS_GOOD) return status;
  frame_ = SaneFrameInfo();
  frame_.XResolution = xResolution;
  frame_.YResolution = yResolution;
  frame_.Width = p.pixels_per_line;
  // A negative line count means the length is not known in advance; ReadRows then reads until the
  // backend reports the end.
  frame_.Height = p.lines < 0 ? -1 : p.lines;
  frame_.BytesPerLine = p.bytes_per_line;
  frame_.Depth = p.depth;
  if (p.depth != 1 && p.depth != 8 && p.depth != 16) return SANE_STATUS_UNSUPPORTED;
  switch (p.format) {
    case SANE_FRAME_GRAY:
      frame_.Channels = 1;
      break;
    case SANE_FRAME_RGB:
      frame_.Channels = 3;
      if (p.depth == 1) return SANE_STATUS_UNSUPPORTED;
      break;
    case SANE_FRAME_RED:
    case SANE_FRAME_GREEN:
    case SANE_FRAME_BLUE:
      if (p.depth == 1) return SANE_STATUS_UNSUPPORTED;
      frame_.Channels = 3;
      frame_.ThreePass = true;
      return ReadThreePass();
    default:
      return SANE_STATUS_UNSUPPORTED;
  }
  // A row may be padded but must not be shorter than its pixels need. The products are formed in
  // 64 bits because they could overflow an int.
  if (frame_.BytesPerLine <= 0 || frame_.Width <= 0 ||
      int64_t(frame_.BytesPerLine) * 8 < int64_t(frame_.Width) * frame_.BitsPerPixel())
    return SANE_STATUS_INVAL;
  return SANE_STATUS_GOOD;
}

// Start has already begun the first pass, so sane_start is called only for the second and third.
// Depth is 8 or 16 here, as Start refuses one-bit colour, which makes a sample 1 or 2 bytes.
SANE_Status SaneDevice::ReadThreePass() {
  // Three frames, one per colour, each read whole, then interleaved into chunky rows.
  const int bytesPerSample = frame_.Depth / 8;
  const int planeBpl = frame_.BytesPerLine;
  if (planeBpl <= 0 || frame_.Width <= 0 || planeBpl < frame_.Width * bytesPerSample)
    return SANE_STATUS_INVAL;
  std::vector<uint8_t> planes[3];
  bool seen[3] = {false, false, false};
  for (int pass = 0; pass < 3; ++pass) {
    SANE_Parameters p{};
    if (pass > 0) {
      SANE_Status s = SaneContext::Call([&] { return sane_start(handle_); });
      if (s != SANE_STATUS_GOOD) return s;
    }
    SANE_Status s = SaneContext::Call([&] { return sane_get_parameters(handle_, &p); });
    if (s != SANE_STATUS_GOOD) return s;
    int channel = p.format == SANE_FRAME_RED ? 0 : p.format == SANE_FRAME_GREEN ? 1
                : p.format == SANE_FRAME_BLUE ? 2 : -1;
    // The colours may arrive in any order, but each once only and with the same row size and
    // depth; otherwise the planes could not be combined.
    if (channel < 0 || seen[channel] || p.bytes_per_line != planeBpl || p.depth != frame_.Depth)
      return SANE_STATUS_UNSUPPORTED;
    seen[channel] = true;
    std::vector<uint8_t>& plane = planes[channel];
    uint8_t chunk[65536];
    for (;;) {
      SANE_Int len = 0;
      s = SaneContext::Call([&] { return sane_read(handle_, chunk, sizeof chunk, &len); });
      if (s == SANE_STATUS_EOF) break;
      if (s != SANE_STATUS_GOOD) return s;
      // Each plane may use a third of the page limit, checked before it grows, so a backend that
      // never ends cannot exhaust memory.
      if (plane.size() + size_t(len) > kMaxPageBytes / 3) return SANE_STATUS_NO_MEM;
      plane.insert(plane.end(), chunk, chunk + len);
    }
    // A last frame announced before the third pass means that a colour will not come.
    if (p.last_frame && pass < 2) return SANE_STATUS_UNSUPPORTED;
  }
  // Only rows present in all three planes are kept. With 100 bytes per row and planes of 5000,
  // 5000 and 4950 bytes, 49 rows remain.
  size_t rows = std::min({planes[0].size(), planes[1].size(), planes[2].size()}) / size_t(planeBpl);
  if (frame_.Height >= 0) rows = std::min(rows, size_t(frame_.Height));
  frame_.Height = int(rows);
  // The interleaved rows drop the backend's padding, so the row size changes from here on; the
  // planes are still addressed by the old one.
  frame_.BytesPerLine = frame_.Width * 3 * bytesPerSample;
  interleaved_.assign(rows * size_t(frame_.BytesPerLine), 0);
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* out = interleaved_.data() + y * size_t(frame_.BytesPerLine);
    // At 8 bits, the green sample of pixel 2 lands at byte (2 * 3 + 1) * 1 = 7. Samples of 16 bits
    // are copied as they are, keeping their byte order.
    for (int x = 0; x < frame_.Width; ++x)
      for (int c = 0; c < 3; ++c)
        std::memcpy(out + (x * 3 + c) * bytesPerSample,
                    planes[c].data() + y * size_t(planeBpl) + size_t(x) * bytesPerSample,
                    size_t(bytesPerSample));
  }
  return SANE_STATUS_GOOD;
}

// Fills dest, which must have room for maxRows rows of BytesPerLine bytes, and reports the number
// of complete rows. Once the page has ended, it returns success with no rows. A partial row at the
// end of the data is not counted.
SANE_Status SaneDevice::ReadRows(uint8_t* dest, int maxRows, int* rows, bool invertOneBit) {
  *rows = 0;
  const size_t bpl = size_t(frame_.BytesPerLine);
  if (!scanning_ || bpl == 0) return SANE_STATUS_INVAL;
  if (frame_.ThreePass) {
    // The buffer holds whole rows only, so the page is finished exactly when the position reaches
    // its size.
    size_t left = (interleaved_.size() - interleavedPos_) / bpl;
    size_t n = std::min(left, size_t(std::max(0, maxRows)));
    std::memcpy(dest, interleaved_.data() + interleavedPos_, n * bpl);
    interleavedPos_ += n * bpl;
    *rows = int(n);
    rowsRead_ += int(n);
    eof_ = interleavedPos_ >= interleaved_.size();
    return SANE_STATUS_GOOD;
  }
  // Every promised row is in: collect the end of the page, dropping anything beyond.
  auto drain = [&]() -> SANE_Status {
    uint8_t spill[4096];
    SANE_Int len = 0;
    SANE_Status s;
    // The count bounds the loop for a backend that never reports an end; reaching it is treated as
    // the end of the page.
    int guard = 0;
    do {
      s = SaneContext::Call([&] { return sane_read(handle_, spill, sizeof spill, &len); });
    } while (s == SANE_STATUS_GOOD && ++guard < 1 << 20);
    eof_ = true;
    return s == SANE_STATUS_EOF || s == SANE_STATUS_GOOD ? SANE_STATUS_GOOD : s;
  };
  int zeroReads = 0;
  size_t filled = 0;  // bytes of dest holding data: whole rows plus the partial row being read
  while (!eof_ && *rows < maxRows) {
    int wantRows = maxRows;
    // rowsRead_ already includes this call's rows, so they are added back. With height 100, 90
    // read in total and 4 of them in this call, the limit is 14, or maxRows if that is smaller.
    if (frame_.Height >= 0) wantRows = std::min(maxRows, frame_.Height - rowsRead_ + *rows);
    if (*rows >= wantRows) break;
    size_t room = size_t(wantRows) * bpl - filled;
    // The cap keeps the request within SANE_Int for very large buffers.
    SANE_Int chunk = SANE_Int(std::min<size_t>(room, 1 << 30));
    SANE_Int len = 0;
    SANE_Status s = SaneContext::Call([&] { return sane_read(handle_, dest + filled, chunk, &len); });
    if (s == SANE_STATUS_EOF) {
      eof_ = true;
      break;
    }
    if (s != SANE_STATUS_GOOD) return s;
    // A read may succeed without data, so it is simply repeated. Only 100000 empty reads in a row
    // count as an error, and any data restarts the count.
    if (len == 0) {
      if (++zeroReads > 100000) return SANE_STATUS_IO_ERROR;
      continue;
    }
    zeroReads = 0;
    filled += size_t(len);
    // With 100 bytes per row and 250 bytes filled, two rows are complete, and the next read
    // continues after the 50 bytes of the third. rowsRead_ grows only by the newly completed rows.
    int whole = int(filled / bpl);
    rowsRead_ += whole - *rows;
    *rows = whole;
  }
  // The end of the frame is collected as soon as the last promised row is in, so that the backend
  // has finished the page before the next Start.
  if (!eof_ && frame_.Height >= 0 && rowsRead_ >= frame_.Height) {
    SANE_Status s = drain();
    if (s != SANE_STATUS_GOOD) return s;
  }
  // In SANE's one-bit grey a set bit is black; flipping serves callers that want it white. Whole
  // bytes are flipped, padding bits included.
  if (invertOneBit && frame_.Depth == 1 && frame_.Channels == 1)
    for (size_t i = 0; i < size_t(*rows) * bpl; ++i) dest[i] = uint8_t(~dest[i]);
  return SANE_STATUS_GOOD;
}

// Does nothing without a started scan, so it can be called repeatedly. Afterwards ReadRows refuses
// until the next Start.
void SaneDevice::Cancel() {
  if (!scanning_) return;
  SaneContext::Call([&] { sane_cancel(handle_); });
  scanning_ = false;
}

// ---- Options by descriptor ----

namespace {

// Copies the descriptor completely, so the result stays valid after the lock is released and after
// the backend changes its options. Null texts become empty, and a constraint with a null pointer
// is left as constructed.
SaneOptionInfo InfoOf(int index, const SANE_Option_Descriptor* d) {
  SaneOptionInfo o;
  o.Index = index;
  o.Name = d->name ? QByteArray(d->name) : QByteArray();
  o.Title = d->title ? QByteArray(d->title) : QByteArray();
  o.Description = d->desc ? QByteArray(d->desc) : QByteArray();
  o.Type = d->type;
  o.Unit = d->unit;
  o.Size = d->size;
  o.Cap = d->cap;
  auto num = [&](SANE_Word w) { return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w); };
  switch (d->constraint_type) {
    case SANE_CONSTRAINT_RANGE:
      if (!d->constraint.range) break;
      o.Constraint.kind = SaneConstraint::Range;
      o.Constraint.min = num(d->constraint.range->min);
      o.Constraint.max = num(d->constraint.range->max);
      o.Constraint.quant = num(d->constraint.range->quant);
      break;
    case SANE_CONSTRAINT_WORD_LIST:
      if (!d->constraint.word_list) break;
      o.Constraint.kind = SaneConstraint::WordList;
      for (int k = 1; k <= d->constraint.word_list[0]; ++k) o.Constraint.words.append(num(d->constraint.word_list[k]));
      break;
    case SANE_CONSTRAINT_STRING_LIST:
      if (!d->constraint.string_list) break;
      o.Constraint.kind = SaneConstraint::StringList;
      for (int k = 0; d->constraint.string_list[k]; ++k) o.Constraint.strings.append(d->constraint.string_list[k]);
      break;
    default:
      break;
  }
  return o;
}

}  // namespace

// Unlike the lookups by name, this lists inactive options and groups too. The lock is held for the
// whole walk, so the list reflects a single state of the device.
std::vector<SaneOptionInfo> SaneDevice::Options() const {
  return SaneContext::Call([&] {
    std::vector<SaneOptionInfo> options;
    for (int i = 1;; ++i) {
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
      if (!d) break;
      options.push_back(InfoOf(i, d));
    }
    return options;
  });
}

// Index 0, the option count, is refused like a negative one; an index past the end gives no
// descriptor and so no value.
std::optional<SaneOptionInfo> SaneDevice::Option(int index) const {
  return SaneContext::Call([&]() -> std::optional<SaneOptionInfo> {
    if (index <= 0) return std::nullopt;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, index);
    if (!d) return std::nullopt;
    return InfoOf(index, d);
  });
}

// Finds inactive options as well, which HasOption and IndexOf treat as absent.
int SaneDevice::OptionIndex(const QByteArray& option) const {
  return SaneContext::Call([&] {
    for (int i = 1;; ++i) {
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
      if (!d) return -1;
      if (d->name && option == d->name) return i;
    }
  });
}

// Reads any option by index, provided it is active and software can read it. The text is written
// only on success.
SANE_Status SaneDevice::OptionValueText(int index, QByteArray* text) const {
  return SaneContext::Call([&] {
    const SANE_Option_Descriptor* d = index > 0 ? sane_get_option_descriptor(handle_, index) : nullptr;
    if (!d) return SANE_STATUS_INVAL;
    if (!SANE_OPTION_IS_ACTIVE(d->cap) || !(d->cap & SANE_CAP_SOFT_DETECT)) return SANE_STATUS_UNSUPPORTED;
    // The buffer is exactly the descriptor's size (one spare byte for a string's end).
    switch (d->type) {
      case SANE_TYPE_BOOL:
      case SANE_TYPE_INT:
      case SANE_TYPE_FIXED: {
        // An array option is read in full and its elements joined with commas, such as
        // "0,128,255". A size below one word still gets one.
        std::vector<SANE_Word> words(std::max<size_t>(1, size_t(std::max(0, d->size)) / sizeof(SANE_Word)));
        SANE_Status s = sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, words.data(), nullptr);
        if (s != SANE_STATUS_GOOD) return s;
        QList<QByteArray> parts;
        for (SANE_Word w : words) {
          if (d->type == SANE_TYPE_BOOL) parts.append(w ? "yes" : "no");
          else if (d->type == SANE_TYPE_INT) parts.append(QByteArray::number(w));
          else parts.append(QByteArray::number(SANE_UNFIX(w), 'g', 10));
        }
        *text = parts.join(',');
        return SANE_STATUS_GOOD;
      }
      case SANE_TYPE_STRING: {
        QByteArray buffer(std::max(0, d->size) + 1, '\0');
        SANE_Status s = sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, buffer.data(), nullptr);
        if (s != SANE_STATUS_GOOD) return s;
        *text = QByteArray(buffer.constData());
        return SANE_STATUS_GOOD;
      }
      default:
        return SANE_STATUS_UNSUPPORTED;
    }
  });
}

// Stricter than SetFromText: unknown switch words and out-of-range numbers are refused, and
// nothing is snapped to the constraint here. The backend may still adjust the value and says so in
// the info flags, which also tell whether options need rereading.
SANE_Status SaneDevice::SetOptionValueText(int index, const QByteArray& text, SANE_Int* info) {
  return SaneContext::Call([&] {
    if (info) *info = 0;
    const SANE_Option_Descriptor* d = index > 0 ? sane_get_option_descriptor(handle_, index) : nullptr;
    if (!d) return SANE_STATUS_INVAL;
    if (!SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) return SANE_STATUS_UNSUPPORTED;
    SANE_Int flags = 0;
    SANE_Status s = SANE_STATUS_INVAL;
    switch (d->type) {
      case SANE_TYPE_BOOL:
      case SANE_TYPE_INT:
      case SANE_TYPE_FIXED: {
        const size_t count = std::max<size_t>(1, size_t(std::max(0, d->size)) / sizeof(SANE_Word));
        QList<QByteArray> parts = text.split(',');
        // One value fills every element, otherwise the counts must agree. For three elements "5"
        // becomes 5, 5, 5, while "1,2" is refused.
        if (parts.size() != 1 && size_t(parts.size()) != count) return SANE_STATUS_INVAL;
        std::vector<SANE_Word> words(count);
        for (size_t k = 0; k < count; ++k) {
          QByteArray part = parts[parts.size() == 1 ? 0 : qsizetype(k)].trimmed();
          if (d->type == SANE_TYPE_BOOL) {
            QByteArray v = part.toLower();
            if (v == "yes" || v == "true" || v == "1") words[k] = SANE_TRUE;
            else if (v == "no" || v == "false" || v == "0") words[k] = SANE_FALSE;
            else return SANE_STATUS_INVAL;
            continue;
          }
          bool ok = false;
          double v = part.toDouble(&ok);
          // Infinities and NaN are refused before the range checks, as NaN would pass both
          // comparisons.
          if (!ok || !std::isfinite(v)) return SANE_STATUS_INVAL;
          if (d->type == SANE_TYPE_INT) {
            if (v < -2147483648.0 || v > 2147483647.0) return SANE_STATUS_INVAL;
            words[k] = SANE_Word(std::lround(v));
          } else {
            // A fixed-point word has 16 integer bits including the sign, so 32768 itself no longer
            // fits.
            if (v < -32768.0 || v >= 32768.0) return SANE_STATUS_INVAL;
            words[k] = SANE_FIX(v);
          }
        }
        s = sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, words.data(), &flags);
        break;
      }
      case SANE_TYPE_STRING: {
        // A zero byte inside the text would silently cut it short, and the size must leave room
        // for the final one.
        if (text.size() >= d->size || text.contains('\0')) return SANE_STATUS_INVAL;
        QByteArray buffer(d->size, '\0');
        std::memcpy(buffer.data(), text.constData(), size_t(text.size()));
        s = sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, buffer.data(), &flags);
        break;
      }
      default:
        return SANE_STATUS_UNSUPPORTED;
    }
    if (info) *info = flags;
    // Only a successful setting is remembered, and only under a name, since Start looks the
    // recorded options up by name.
    if (s == SANE_STATUS_GOOD && d->name && *d->name) NoteSet(d->name);
    return s;
  });
}

// A button carries no value, so a null pointer is passed. The press is not added to setOrder_, as
// there would be no value to record for it.
SANE_Status SaneDevice::PressOption(int index, SANE_Int* info) {
  return SaneContext::Call([&] {
    if (info) *info = 0;
    const SANE_Option_Descriptor* d = index > 0 ? sane_get_option_descriptor(handle_, index) : nullptr;
    if (!d || d->type != SANE_TYPE_BUTTON) return SANE_STATUS_INVAL;
    if (!SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) return SANE_STATUS_UNSUPPORTED;
    SANE_Int flags = 0;
    SANE_Status s = sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, nullptr, &flags);
    if (info) *info = flags;
    return s;
  });
}
