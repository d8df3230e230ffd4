# The layers of src/, lowest first: each one's sources and the layers it
# uses directly. This table is the one statement of the arrows: the build
# links each layer's object library to its USES alone and gives it its own
# include root (build/layers/<layer>/<layer>/... links to src/<layer>/), so
# a header of a layer that is not below cannot be found; cmake/
# check_includes.cmake holds every #include in src/ to the same table, and
# each core layer links alone (no undefined symbol), so a call upward with
# a hand-written declaration fails too.
#
# PUBLIC names the public headers (in include/) and generated files a layer
# may include besides its own and those below it.
set(SYNODICT_LAYERS scan dict io source lookup build api ext)
# The core: what both shared libraries hold.
set(SYNODICT_CORE_LAYERS scan dict io source lookup build)

set(SYNODICT_LAYER_scan_USES)
set(SYNODICT_LAYER_scan_PUBLIC synodict.h)
set(SYNODICT_LAYER_scan_SOURCES
  src/scan/scanner.cc
  src/scan/line_checks.cc)

set(SYNODICT_LAYER_dict_USES scan)
set(SYNODICT_LAYER_dict_SOURCES
  src/dict/builder.cc
  src/dict/rebuild_check.cc
  src/dict/trailer.cc
  src/dict/walk.cc)

set(SYNODICT_LAYER_io_USES dict)
set(SYNODICT_LAYER_io_SOURCES
  src/io/descriptors.cc
  src/io/diagnostics.cc
  src/io/dict_output.cc
  src/io/fd_sink.cc
  src/io/fdio.cc
  src/io/mapping.cc
  src/io/safe_path.cc)

# A build's sources read within their bounds, their encoding found and
# converted, and a format's text made lines, with every fault taken back to
# the place in the file it stands for.
set(SYNODICT_LAYER_source_USES scan io)
set(SYNODICT_LAYER_source_SOURCES
  src/source/convert.cc
  src/source/format_writer.cc
  src/source/mythes.cc
  src/source/prepare.cc
  src/source/reader.cc
  src/source/solr.cc)

# Above io rather than beside it: the block reader reads a descriptor
# through io's readAt.
set(SYNODICT_LAYER_lookup_USES io)
set(SYNODICT_LAYER_lookup_SOURCES
  src/lookup/answer_index.cc
  src/lookup/answer_modes.cc
  src/lookup/answer_table.cc
  src/lookup/cleanup.cc
  src/lookup/lookup.cc)

set(SYNODICT_LAYER_build_USES source dict io)
set(SYNODICT_LAYER_build_SOURCES
  src/build/build_file.cc)

set(SYNODICT_LAYER_api_USES build lookup)
set(SYNODICT_LAYER_api_SOURCES
  src/api/entry_points.cc)

set(SYNODICT_LAYER_ext_USES build lookup)
set(SYNODICT_LAYER_ext_PUBLIC synodict_ext.h status_table.inc)
set(SYNODICT_LAYER_ext_SOURCES
  src/ext/build.cc
  src/ext/check_call.cc
  src/ext/dictionary_file.cc
  src/ext/encoding_check.cc
  src/ext/faults.cc
  src/ext/fold.cc
  src/ext/reader.cc
  src/ext/reindex.cc
  src/ext/status.cc)

# The layers `layer` reaches: itself, then everything below it.
function(synodict_layer_closure layer out)
  set(result ${layer})
  foreach(used IN LISTS SYNODICT_LAYER_${layer}_USES)
    synodict_layer_closure(${used} below)
    list(APPEND result ${below})
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()
