// A stand-in for the DataMatrix decoder library that answers from a script, so tests
// can drive every answer of the library (failure codes, corners, texts) without images.
//
// QP_DMDECODE_SCRIPT names the script: one line per answer, fields separated by tabs:
//   <file name pattern> <result> [<x1,y1,x2,y2,x3,y3,x4,y4> <text>]...
// The first line whose pattern (fnmatch, on the base name) matches the decoded file gives
// the answer; symbols are listed only with result 1. No matching line answers 4. Lines
// starting with "#" and empty lines are skipped.
//
// QP_DMDECODE_CALLS names a file that receives one line per call: "Init", "FromFile
// <base name>", "FromGrey <width>x<height> one-bit|grey" (the variant that takes pixels) or
// "Free", for the test to count. Both are read at every call, so the
// library keeps no state between loads.
#include "platform/dmdecode/PtDMDecode.h"

#include <fnmatch.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void LogCall(const std::string& line) {
  const char* path = std::getenv("QP_DMDECODE_CALLS");
  if (!path || !*path) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  // One write per line: lines of threads calling at once do not mix.
  [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

#ifndef QP_SCRIPTED_WITHOUT_FROMFILE
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

std::string BaseName(const char* fileName) {
  std::string name = fileName ? fileName : "";
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool ParseCorners(const std::string& text, int32_t corners[8]) {
  std::istringstream in(text);
  for (int i = 0; i < 8; ++i) {
    long v = 0;
    if (!(in >> v)) return false;
    corners[i] = int32_t(v);
    if (i < 7 && in.peek() == ',') in.get();
  }
  return true;
}
#endif

}  // namespace

extern "C" int32_t PtDMDecodeInit(TDMDecodeResults* results) {
  LogCall("Init");
  if (!results) return 0;
  results->Entries = nullptr;
  results->Count = 0;
  return 1;
}

#ifndef QP_SCRIPTED_WITHOUT_FROMFILE
namespace {

// The answer of the first script line whose pattern matches the name.
int32_t Answer(const std::string& base, TDMDecodeResults* results) {
  if (!results) return PtDMDecodeDecoderFailure;
  results->Entries = nullptr;
  results->Count = 0;

  const char* scriptPath = std::getenv("QP_DMDECODE_SCRIPT");
  if (!scriptPath) return PtDMDecodeDecoderFailure;
  std::ifstream script(scriptPath);
  std::string line;
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = SplitTabs(line);
    if (fields.size() < 2 || fnmatch(fields[0].c_str(), base.c_str(), 0) != 0) continue;
    const int32_t result = int32_t(std::strtol(fields[1].c_str(), nullptr, 10));
    if (result != PtDMDecodeSuccess) return result;
    const size_t count = (fields.size() - 2) / 2;
    if (count == 0) return result;
    auto* entries = static_cast<TDMDecodeEntry*>(std::calloc(count, sizeof(TDMDecodeEntry)));
    for (size_t i = 0; i < count; ++i) {
      ParseCorners(fields[2 + 2 * i], entries[i].Corners);
      entries[i].Text = strdup(fields[3 + 2 * i].c_str());
    }
    results->Entries = entries;
    results->Count = int32_t(count);
    return result;
  }
  return PtDMDecodeDecoderFailure;
}

}  // namespace

extern "C" int32_t PtDMDecodeFromFile(const char* fileName, const TDMDecodeOptions* /*options*/,
                                      TDMDecodeResults* results) {
  const std::string base = BaseName(fileName);
  LogCall("FromFile " + base);
  return Answer(base, results);
}

#ifdef QP_SCRIPTED_WITH_GREY
// Pixels have no name: the script's pattern is matched against "<grey>".
extern "C" int32_t PtDMDecodeFromGrey(const unsigned char* pixels, int32_t width, int32_t height, int32_t oneBit,
                                      const TDMDecodeOptions* /*options*/, TDMDecodeResults* results) {
  LogCall("FromGrey " + std::to_string(width) + "x" + std::to_string(height) + (oneBit ? " one-bit" : " grey") +
          (pixels ? "" : " null"));
  return Answer("<grey>", results);
}
#endif
#endif

extern "C" int32_t PtDMDecodeFree(TDMDecodeResults* results) {
  LogCall("Free");
  if (!results) return 0;
  if (results->Entries) {
    for (int32_t i = 0; i < results->Count; ++i)
      std::free(const_cast<char*>(results->Entries[i].Text));
    std::free(results->Entries);
  }
  results->Entries = nullptr;
  results->Count = 0;
  return 1;
}
