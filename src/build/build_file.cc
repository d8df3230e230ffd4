// build_file.cc: buildDictionaryFile.
#include "build/build_file.h"

#include <cstring>
#include <new>
#include <vector>

#include "io/descriptors.h"
#include "io/fd_sink.h"
#include "scan/scanner.h"

namespace synodict {
namespace {

StopBytes stopBytesOf(ByteRules rules) {
  StopBytes stop{};
  for (std::size_t c = 0; c < stop.size(); ++c) {
    stop[c] = neverInSource(static_cast<unsigned char>(c), rules);
  }
  return stop;
}

void build(const FileBuildRequest& request, FileBuildResult& result) {
  std::vector<unsigned char> text;
  std::size_t length = 0;
  bool tooLarge = false;
  {
    UniqueFd source;
    if (openForRead(request.diagnostics, source, request.sourcePath) != 0) {
      result.status = DICT_ERR_FILE;
      return;
    }
    // A lenient build reads past bad bytes, so only the bound stops it; a
    // strict one fails at the first byte no source holds, and need not read
    // a source that never ends (a device) to find it.
    const StopBytes stop = stopBytesOf(request.rules.bytes);
    const int read =
        readWholeFile(request.diagnostics, source.get(), request.sourcePath, text,
                      request.sourceLimit, request.rules.skipBadLines ? nullptr : &stop);
    if (read == FILE_ERR_READ) {
      result.status = DICT_ERR_FILE;
      return;
    }
    length = text.size() - 1;
    if (read == FILE_TOO_LARGE) {
      // A fault within the whole lines read is the one the whole source
      // gives; without one, the source is too large.
      const auto* lastLf = static_cast<const unsigned char*>(::memrchr(text.data(), '\n', length));
      length = lastLf != nullptr ? static_cast<std::size_t>(lastLf - text.data()) + 1 : 0;
      text[length] = '\0';
      tooLarge = true;
    }
  }
  result.sourceRead = true;
  DictionaryPlan plan;
  const Status prepared =
      prepareDictionary(text.data(), length, request.rules, plan, request.faults, &result.lines);
  result.stats = plan.stats;
  if (prepared != DICT_OK || tooLarge) {
    result.status = prepared != DICT_OK ? prepared : DICT_ERR_TOO_LARGE;
    return;
  }
  DictionaryOutput output(request.diagnostics);
  result.status = request.mode == WriteMode::DESCRIPTOR
                      ? output.adopt(request.dictFd)
                      : output.open(request.dictPath, request.mode);
  if (result.status != DICT_OK) return;
  const Status written = writeDictionary(plan, output.fd());
  result.status = output.finish(written, &result.fileBytes);
}

}  // namespace

FileBuildResult buildDictionaryFile(const FileBuildRequest& request) noexcept {
  // The result lives outside the try so that a failed allocation after
  // the read still reports the lines counted so far.
  FileBuildResult result;
  try {
    build(request, result);
  } catch (...) {
    result.status = DICT_ERR_NO_MEMORY;
  }
  return result;
}

}  // namespace synodict
