// rebuild_check.cc: checkDictionary and the source its line records make.
#include "dict/rebuild_check.h"

#include <algorithm>
#include <cstring>

#include "dict/format.h"
#include "dict/trailer.h"
#include "scan/scanner.h"

namespace synodict {
namespace {

constexpr unsigned char BYTE_ORDER_MARK[] = {0xEF, 0xBB, 0xBF};

// Compares what a build writes with the file as it stands, remembering the
// first offset where they part: no second copy of the file is made.
class ComparingSink final : public ByteSink {
 public:
  ComparingSink(const unsigned char* data, std::size_t size) : data(data), size(size) {}

  // Keeps returning true after a difference, so the writer runs to its end and the verdict is left
  // to same(). Once `differs` is set, later pieces are ignored and `offset` stays frozen at the
  // first difference.
  bool put(const unsigned char* bytes, std::size_t n) override {
    if (differs) return true;
    // The part of this piece the file still has bytes for; the test also keeps size - offset from
    // wrapping. With size 100, offset 96 and n 10, common is 4: if those four match, common < n
    // still marks a difference, at offset 100, the end of the file.
    const std::size_t common = offset < size ? std::min(n, size - offset) : 0;
    const auto mismatch = std::mismatch(bytes, bytes + common, data + offset);
    if (mismatch.first != bytes + common || common < n) {
      differs = true;
      offset += static_cast<std::size_t>(mismatch.first - bytes);
      return true;
    }
    offset += n;
    return true;
  }

  // The first offset that differs, the end of the shorter one included.
  bool same() const { return !differs && offset == size; }
  // When the file is longer than the build, no put sees a difference: `differs` stays false and
  // this is the length of the build, the first byte the file has too many.
  std::size_t firstDifference() const { return offset; }

 private:
  const unsigned char* data;
  std::size_t size;
  std::size_t offset = 0;
  bool differs = false;
};

// Offset of the line record that holds 1-based line `line` of linesAsSource.
std::uint64_t lineRecordOffset(const unsigned char* data, const WalkResult& walk,
                               std::uint64_t line) {
  std::uint64_t pos = walk.firstLine;
  for (std::uint64_t n = 1; n < line && pos < walk.contentBytes; ++n) {
    pos += LINE_HEADER_BYTES + readLe16(data + pos + LINE_LENGTH);
  }
  return pos;
}

// Leaves `walk` and `rules` as they stand, so a failed result still tells what was found up to the
// fault.
CheckResult& failed(CheckResult& result, std::uint64_t offset, std::string what) {
  result.ok = false;
  result.faultOffset = offset;
  result.fault = std::move(what);
  return result;
}

// What a build takes as an encoding name: none, or printable ASCII bytes
// other than the space, so that every tool may show it as it stands.
bool recordableName(const char* name) {
  // An empty name passes, since the loop ends at once. The scan needs the NUL that readTrailerTail
  // puts after each name it reads.
  for (const char* c = name; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

}  // namespace

// Leaves encodingCheck, folder and indexer alone: a file cannot record them, so checkDictionary
// adds them afterwards.
BuildRules rulesOf(const WalkResult& walk) {
  BuildRules rules;
  if (walk.hasTrailer) {
    rules.bytes = walk.trailer.bytes;
    rules.extendedLimits = walk.trailer.extendedLimits;
    rules.trailer = true;
    rules.encodingName = walk.trailer.encodingName;
    rules.folded = walk.trailer.folded;
    std::memcpy(rules.unicodeVersion, walk.trailer.unicodeVersion, sizeof rules.unicodeVersion);
  }
  return rules;
}

std::vector<unsigned char> linesAsSource(const unsigned char* data, const WalkResult& walk) {
  std::vector<unsigned char> source;
  // Enough for the whole text: a record gives up its two length bytes and gains at most one LF.
  // Texts of 3 and 5 bytes take 12 bytes in the file and 9 here, so only the additional mark needs
  // room of its own.
  source.reserve(walk.contentBytes - walk.firstLine + sizeof BYTE_ORDER_MARK);
  const BuildRules rules = rulesOf(walk);
  std::size_t pos = walk.firstLine;
  if (isUtf8(rules.bytes) && pos < walk.contentBytes) {
    const std::size_t length = readLe16(data + pos + LINE_LENGTH);
    // The length is tested first, so that a line shorter than the mark is not compared with bytes
    // of the record after it.
    if (length >= sizeof BYTE_ORDER_MARK &&
        std::memcmp(data + pos + LINE_TEXT, BYTE_ORDER_MARK, sizeof BYTE_ORDER_MARK) == 0) {
      source.insert(source.end(), BYTE_ORDER_MARK, BYTE_ORDER_MARK + sizeof BYTE_ORDER_MARK);
    }
  }
  while (pos < walk.contentBytes) {
    // Written before each record but the first, which leaves none after the last. An empty record
    // adds its LF alone: "a", "" and "b" become "a", LF, LF, "b".
    if (pos != walk.firstLine) source.push_back('\n');
    const std::size_t length = readLe16(data + pos + LINE_LENGTH);
    const unsigned char* text = data + pos + LINE_TEXT;
    source.insert(source.end(), text, text + length);
    pos += LINE_HEADER_BYTES + length;
  }
  return source;
}

WalkResult checkAsOpened(const unsigned char* data, std::size_t size) {
  WalkResult walk = walkDictionary(data, size, nullptr, WalkDepth::STRUCTURE);
  // Compared only after a good walk, since the trailer and its offset come from that walk. The
  // hashed range runs up to the trailer, so it takes in a stored index too. A mismatch cannot tell
  // which byte changed, so the fault is put at the trailer.
  if (walk.ok && walk.hasTrailer && !trailerHashMatches(data, walk.trailerOffset, walk.trailer)) {
    walk.ok = false;
    walk.faultOffset = walk.trailerOffset;
    walk.fault = "the content does not match the trailer's hash";
  }
  return walk;
}

CheckResult checkDictionary(const unsigned char* data, std::size_t size,
                            const EncodingCheck* encodingCheck, const WordFolder* folder,
                            const std::uint8_t* unicodeVersion, const AnswerIndexer* indexer) {
  CheckResult result;
  result.walk = checkAsOpened(data, size);
  // Run only when the first checks passed, so that their fault is not replaced by another one.
  if (result.walk.ok) result.walk = walkDictionary(data, size, nullptr);
  const WalkResult& walk = result.walk;
  if (!walk.ok) return failed(result, walk.faultOffset, walk.fault);
  if (walk.hasTrailer && !recordableName(walk.trailer.encodingName)) {
    return failed(result, walk.trailerOffset, "trailer records an encoding name no build records");
  }
  if (walk.hasTrailer && walk.trailer.hasIndex()) {
    if (walk.trailer.indexVersion != ANSWER_INDEX_VERSION) {
      return failed(result, walk.trailerOffset,
                    "answer index of version " + std::to_string(walk.trailer.indexVersion) +
                        ", which this library does not write");
    }
    // Without an indexer the index is left out of the comparison.
    if (indexer == nullptr) size = walk.contentBytes;
  }

  result.rules = rulesOf(walk);
  result.rules.encodingCheck = encodingCheck;
  const bool indexed = walk.hasTrailer && walk.trailer.hasIndex() && indexer != nullptr;
  if (indexed) result.rules.indexer = indexer;
  if (walk.hasTrailer && walk.trailer.hasIndex() && indexer == nullptr) {
    // Rebuilt as the content alone, which ends where the index starts.
    result.rules.trailer = false;
  }
  // The recorded version must match in all three bytes. If the file records 15.1.0 and the caller
  // passes 15.0.0, no folder is set.
  if (folder != nullptr && unicodeVersion != nullptr && result.rules.folded &&
      std::memcmp(unicodeVersion, result.rules.unicodeVersion, 3) == 0) {
    result.rules.folder = folder;
  }
  std::vector<unsigned char> source = linesAsSource(data, walk);
  // Taken before the NUL is added, so the NUL stands behind the text and is not counted as part of
  // it.
  const std::size_t sourceBytes = source.size();
  source.push_back('\0');
  DictionaryPlan plan;
  Fault fault{};
  FaultArray faults(&fault, 1);
  std::uint32_t lines = 0;
  const Status built =
      prepareDictionary(source.data(), sourceBytes, result.rules, plan, &faults, &lines);
  if (built != DICT_OK) {
    const std::uint64_t line = faults.count > 0 ? fault.line : lines + 1;
    std::string what = "line records do not build";
    if (faults.count > 0) {
      what += ": line " + std::to_string(fault.line) + ", column " + std::to_string(fault.column) +
              ": " + fault.text;
    }
    return failed(result, lineRecordOffset(data, walk, line), what);
  }
  // Must come between preparing and writing, so that the index is in the plan when its bytes are
  // compared. A failure is reported where the stored index starts.
  if (indexed && indexDictionary(plan) != DICT_OK) {
    return failed(result, walk.contentBytes, "answer index that no build writes for these lines");
  }
  // `size` may have been cut to the content above; the rebuild then has no trailer either, so both
  // sides end at the same place.
  ComparingSink compare(data, size);
  writeDictionary(plan, compare);
  if (!compare.same()) {
    return failed(result, compare.firstDifference(),
                  "differs from the dictionary its line records build");
  }
  result.ok = true;
  return result;
}

}  // namespace synodict
