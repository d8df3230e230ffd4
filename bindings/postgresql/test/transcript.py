#!/usr/bin/env python3
"""Runs the console transcript of the README's PostgreSQL section verbatim
against the server psql reaches (with_cluster.sh) and fails unless every
command prints what the README shows: "$ " lines through bash, the
"postgres=# " lines through one psql session, psql's banner skipped.

  transcript.py README.md
"""
import pathlib
import re
import subprocess
import sys

section = pathlib.Path(sys.argv[1]).read_text().split(
    "\n## Synonyms in PostgreSQL full-text search\n", 1)[1]
lines = re.search(r"^```console\n(.*?)^```$", section, re.S | re.M).group(1).splitlines()
steps, banner = [], False  # [command, stdin lines, expected lines]
for line in lines:
    if line == "$ psql":
        steps.append([["stdbuf", "-oL", "psql", "-X"], [], []])
        banner = True
    elif line.startswith("$ "):
        steps.append([["bash", "-c", line[2:]], None, []])
    elif line.startswith("postgres=# "):
        banner = False
        steps[-1][1].append(line[len("postgres=# "):])
    elif not banner:
        steps[-1][2].append(line)
ok = True
for command, stdin, expected in steps:
    run = subprocess.run(command, input="\n".join(stdin) + "\n" if stdin else None, text=True,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    printed = [l.rstrip() for l in run.stdout.splitlines()]
    if printed != [l.rstrip() for l in expected] or run.returncode != 0:
        ok = False
        print(f"{command[-1]}: exit {run.returncode}, printed:\n{run.stdout}expected:")
        print("\n".join(expected))
print("ok: the README's PostgreSQL transcript" if ok else "FAILED: the README's PostgreSQL transcript")
sys.exit(0 if ok else 1)
