#!/usr/bin/env python3
"""What --format mythes loses of a thesaurus against a plain reading of it.

    bench/mythes_loss.py THESAURUS.dat CONVERTED.txt

CONVERTED.txt is the line-format text of the same file
(synodict_format_table --out). The plain reading takes every entry word and
every synonym of every meaning line, a trailing marker of the English
thesaurus removed; words marked as antonyms, generic terms or related terms
are deliberate omissions and not counted. Both sides are compared as a
folding build stores them (NFC, full case folding). Prints the distinct
words of the plain reading, those missing from the conversion by reason,
and the conversion's words that phrase rules would still refuse.
"""
import collections
import sys
import unicodedata

LEFT_OUT = ("(antonym)", "(generic term)", "(related term)")
KEPT = ("(similar term)",)


def fold(word):
    return unicodedata.normalize("NFC", unicodedata.normalize("NFC", word).casefold())


def plain_reading(path):
    raw = open(path, "rb").read()
    if raw.startswith(b"\xef\xbb\xbf"):
        raw = raw[3:]
    first, _, body = raw.partition(b"\n")
    encoding = first.strip().decode("ascii")
    encoding = {"ISO8859-1": "latin-1", "ISO8859-2": "iso8859-2"}.get(encoding.upper(), encoding)
    lines = body.decode(encoding).split("\n")
    entries, synonyms, kept_somewhere = set(), set(), set()
    i = 0
    while i < len(lines):
        line = lines[i].rstrip("\r")
        i += 1
        if not line.strip():
            continue
        word, _, count = line.rpartition("|")
        word = word.strip()
        entries.add(word)
        for _ in range(int(count)):
            fields = lines[i].rstrip("\r").split("|")[1:]
            i += 1
            for field in fields:
                w = field.strip()
                if not w or w.endswith(LEFT_OUT):
                    continue
                for marker in KEPT:
                    if w.endswith(marker):
                        w = w[: -len(marker)].strip()
                synonyms.add(w)
                kept_somewhere.add(word)
    return entries, synonyms, kept_somewhere


def main():
    entries, synonyms, kept_somewhere = plain_reading(sys.argv[1])
    converted = set()
    for line in open(sys.argv[2], encoding="utf-8"):
        converted.update(fold(w) for w in line.rstrip("\n").split("/"))
    plain = {}
    for w in entries | synonyms:
        plain.setdefault(fold(w), w)
    lost = collections.defaultdict(list)
    for folded, w in plain.items():
        if folded in converted:
            continue
        if "/" in w:
            reason = 'holds "/" (a fault of the word)'
        elif w in entries and w not in kept_somewhere and w not in synonyms:
            reason = "an entry whose every synonym is an antonym, generic or related term"
        elif any(ord(c) < 0x20 for c in w):
            reason = "holds a control character (a fault of the word)"
        elif not w:
            reason = "empty"
        else:
            reason = "other"
        lost[reason].append(w)
    total = sum(len(v) for v in lost.values())
    print(f"distinct folded words of the plain reading: {len(plain)}")
    print(f"missing from the conversion: {total} ({100.0 * total / len(plain):.3f} %)")
    for reason, words in sorted(lost.items(), key=lambda kv: -len(kv[1])):
        print(f"  {len(words):7d}  {reason}: {', '.join(sorted(words)[:6])}")
    refused = collections.Counter()
    for w in converted:
        if len(" ".join(w.split()).encode()) > 100:
            refused["longer than 100 bytes"] += 1
        elif any(ord(c) < 0x20 or ord(c) == 0x7F for c in w):
            refused["holds a control character"] += 1
    print(f"distinct folded words of the conversion: {len(converted)}")
    for reason, n in refused.items():
        print(f"  {n:7d}  phrase rules would refuse: {reason}")


if __name__ == "__main__":
    main()
