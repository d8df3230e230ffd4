-- synodict: a text-search dictionary template over synodict dictionary files.
\echo Use "CREATE EXTENSION synodict" to load this file. \quit

CREATE FUNCTION synodict_init(internal) RETURNS internal
  AS 'MODULE_PATHNAME', 'synodict_init' LANGUAGE C STRICT;

CREATE FUNCTION synodict_lexize(internal, internal, internal, internal) RETURNS internal
  AS 'MODULE_PATHNAME', 'synodict_lexize' LANGUAGE C STRICT;

CREATE TEXT SEARCH TEMPLATE synodict (INIT = synodict_init, LEXIZE = synodict_lexize);
COMMENT ON TEXT SEARCH TEMPLATE synodict IS 'synonyms from a synodict dictionary file';

-- 'ok', or why the dictionary passes words through.
CREATE FUNCTION synodict_status(regdictionary) RETURNS text
  AS 'MODULE_PATHNAME', 'synodict_status' LANGUAGE C STRICT VOLATILE;
