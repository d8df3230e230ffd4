// build_file.cc: buildDictionaryFile.
#include "build/build_file.h"

#include <new>

#include "io/descriptors.h"
#include "io/fd_sink.h"

namespace synodict {
namespace {

void build(const FileBuildRequest& request, FileBuildResult& result) {
  SourceRequest sources;
  sources.paths = request.sourcePaths != nullptr ? request.sourcePaths : &request.sourcePath;
  sources.count = request.sourcePaths != nullptr ? request.sourceCount : 1;
  sources.converted = request.converted;
  sources.encoding = request.sourceEncoding;
  sources.format = request.format;
  sources.rules = request.rules.bytes;
  sources.dictEncoding = request.rules.encodingName;
  sources.skipBadLines = request.rules.skipBadLines;
  sources.limit = request.sourceLimit;
  PreparedSources prepared(request.faults, request.faultSources);
  const Status read = prepared.prepare(request.diagnostics, sources, result.error);
  if (read != DICT_OK) {
    result.status = read;
    return;
  }
  result.sourceRead = true;
  result.counts = prepared.counts();
  DictionaryPlan plan;
  // createSynoDictAPI's scan, which keeps no fault, stays as lean as it was.
  const Status scanned =
      prepareDictionary(prepared.text(), prepared.length(), request.rules, plan,
                        prepared.wantsScanFaults() ? &prepared : nullptr, &result.lines);
  const Status finished = prepared.finish(scanned);
  result.stats = plan.stats;
  if (sources.format != SourceFormat::LINES)
    result.stats.sourceLines = prepared.formatSourceLines();
  if (finished != DICT_OK || prepared.tooLarge()) {
    result.status = finished != DICT_OK ? finished : DICT_ERR_TOO_LARGE;
    return;
  }
  // The index is made before the output is touched, as every allocation is.
  result.status = indexDictionary(plan);
  if (result.status != DICT_OK) return;
  result.stats.bytes = plan.stats.bytes;
  result.indexBytes = plan.answerIndex.size();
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
