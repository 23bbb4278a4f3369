#!/usr/bin/env bash
# The corpus of legitimate layouts (tests/media/tst_corpus.cpp) played by
# builds of two or more commits, side by side: per file, the frames read,
# the listed length, the length the file declares, and whether the samples
# and the seeks match ffmpeg's. Each build must hold test_corpus built from
# the same tst_corpus.cpp and corpus_files.py (for an older commit, copy both,
# bench/container_files.py and their two lines of tests/media/CMakeLists.txt
# into its tree first); the files are made once, in a fixture cache of their
# own.
# Usage: bench/run_corpus_compare.sh OUT.md NAME=BUILD_DIR [NAME=BUILD_DIR...]
set -euo pipefail
out=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ORVANTIS_FIXTURE_CACHE=${ORVANTIS_FIXTURE_CACHE:-${TMPDIR:-/tmp}/orvantis-corpus-compare}
names=()
for pair in "$@"; do
  name=${pair%%=*}
  build=${pair#*=}
  cmake --build "$build" --target test_corpus -j"${BENCH_JOBS:-4}" >&2
  names+=("$name")
  # A row that fails is a figure here, not an error.
  ORVANTIS_CORPUS_TABLE="$work/$name.tsv" "$build/tests/media/test_corpus" >"$work/$name.log" 2>&1 || true
  echo "$name: $(grep -E '^Totals' "$work/$name.log")" >&2
done
python3 - "$out" "$work" "${names[@]}" <<'PY'
import sys
out, work, names = sys.argv[1], sys.argv[2], sys.argv[3:]
# name, format, length(), read, listed, expected, samples, seeks
tables = {}
for name in names:
    rows = {}
    for line in open("%s/%s.tsv" % (work, name), encoding="utf-8"):
        fields = line.rstrip("\n").split("\t")
        rows[fields[0]] = fields[1:]
    tables[name] = rows
order = list(tables[names[0]])
for name in names[1:]:
    order += [row for row in tables[name] if row not in order]
head = "| file | expected frames |" + "".join(" %s read | %s listed | %s samples | %s seeks |" % (n, n, n, n)
                                      for n in names)
lines = [head, "|" + "---|" * (2 + 4 * len(names))]


def short(text):
    return text.replace("|", "/")[:90]


for row in order:
    declared = next((tables[n][row][4] for n in names if row in tables[n]), "")
    cells = []
    for n in names:
        f = tables[n].get(row)
        if not f:
            cells += ["-"] * 4
        elif f[0].startswith("refused"):
            cells += [short(f[0]), "none" if f[3] == "-1" else f[3], "-", "-"]
        else:
            read = f[2] if f[1] == f[2] else "%s (length() %s)" % (f[2], f[1])
            cells += [read, f[3], short(f[5]), short(f[6])]
    lines.append("| %s | %s | %s |" % (row, declared, " | ".join(cells)))
with open(out, "w", encoding="utf-8") as o:
    o.write("\n".join(lines) + "\n")
PY
echo "written: $out" >&2
