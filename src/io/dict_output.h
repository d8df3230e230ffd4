// dict_output.h: where a build writes its dictionary. Every step works on
// one descriptor of the dictionary's directory, opened once (walked from
// "/" or "." past no symlink another user planted in a shared directory on
// the way: io/safe_path.h), and on the one descriptor of the file the build
// created or checked: no name is followed or opened twice, so neither a
// symlink planted at a name the build uses nor a directory swapped during
// the build can send its writes elsewhere.
#ifndef SYNODICT_IO_DICT_OUTPUT_H_
#define SYNODICT_IO_DICT_OUTPUT_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "io/descriptors.h"
#include "io/diagnostics.h"
#include "scan/status.h"

namespace synodict {

enum class WriteMode : std::uint8_t {
  // The old file is removed and the new one created (mode 0600) and written
  // where it stands; one that cannot be removed is emptied and overwritten.
  IN_PLACE,
  // A new file beside DICT, unnamed while it is written, flushed and then
  // renamed over DICT; it keeps the replaced file's permission bits (0777)
  // when that file is the caller's or root's, else gets 0666 less the
  // umask, as a new one does.
  ATOMIC,
  // ATOMIC through a named temporary: what ATOMIC falls back to where the
  // file system cannot create an unnamed one.
  ATOMIC_NAMED,
  // A regular file the caller opened and hands over as a descriptor (an
  // unnamed one, say): emptied and written from offset 0, as IN_PLACE
  // writes its file, and otherwise left as the caller made it.
  DESCRIPTOR,
};

class DictionaryOutput {
 public:
  // Every failure's line goes to `diagnostics`.
  explicit DictionaryOutput(const Diagnostics& diagnostics) : diagnostics(diagnostics) {}
  DictionaryOutput(const DictionaryOutput&) = delete;
  DictionaryOutput& operator=(const DictionaryOutput&) = delete;
  // A temporary that was never renamed over DICT goes with the object.
  ~DictionaryOutput();

  // Makes ready the descriptor the dictionary at `dictPath` is written
  // through. Returns DICT_OK; DICT_ERR_CREATE (the directory cannot be
  // opened, the file or the temporary cannot be created, a lost race to
  // create it); DICT_ERR_FILE (the path names a directory; an old file that
  // could not be removed cannot be opened, is not a regular file or is
  // locked); DICT_ERR_WRITE (it cannot be emptied); DICT_ERR_NOT_REGULAR_FILE
  // (atomic: DICT is there and not a regular file). Each failure writes its
  // diagnostic line naming `dictPath`. Throws std::bad_alloc before it
  // changes anything.
  Status open(const char* dictPath, WriteMode mode);

  // Makes ready a duplicate of `callerFd` for WriteMode::DESCRIPTOR; the
  // caller's descriptor stays open. Returns DICT_OK; DICT_ERR_FILE (it
  // cannot be duplicated or fstat'ed); DICT_ERR_NOT_REGULAR_FILE; or
  // DICT_ERR_WRITE (it cannot be emptied). Diagnostics name it as
  // "descriptor N". Allocates nothing.
  Status adopt(int callerFd);

  int fd() const { return file.get(); }

  // Ends the build once the dictionary has gone through fd(): `written` is
  // the writer's status, with errno as its failure left it. In place, a
  // failed write leaves the file empty; atomically it leaves DICT as it
  // was, and a good one is given its mode, flushed, renamed over DICT and
  // its directory flushed. Returns DICT_OK with *fileBytes set to the
  // dictionary's size; DICT_ERR_WRITE; or DICT_ERR_CREATE (the new file
  // cannot be named or renamed over DICT). Allocates nothing.
  Status finish(Status written, std::uint64_t* fileBytes);

 private:
  Status openInPlace();
  Status overwriteInPlace();
  // Takes `fd` as the file to write when fstat shows a regular file;
  // `notRegular` is the status for anything else.
  Status takeRegularFile(int fd, Status notRegular);
  // Empties the file taken, so that nothing of a longer old one outlives
  // the new one's end.
  Status emptyFile();
  Status openAtomic(bool named);
  Status createNamedTemporary();
  // Removes the ".synodict-" temporaries beside DICT that builds killed
  // before their rename left: those of the caller's that no live build
  // holds locked.
  void removeDeadTemporaries();
  Status nameUnnamedFile();
  void discardTemporary();

  Diagnostics diagnostics;
  const char* path = nullptr;  // as the caller gave it, for diagnostics
  const char* base = nullptr;  // its last component, inside `path`
  WriteMode mode = WriteMode::IN_PLACE;
  UniqueFd directory;
  UniqueFd file;
  mode_t finalMode = 0;
  char temporaryName[32] = {};   // set while a named temporary exists
  char descriptorName[32] = {};  // `path` for a descriptor handed over
};

}  // namespace synodict

#endif  // SYNODICT_IO_DICT_OUTPUT_H_
