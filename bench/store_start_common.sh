# Sourced by the store start benchmarks: reads [--entries N] [--rounds R]
# and the build folders (sets entries, rounds, data and builds), makes the
# store under data once (with the first build's bench_store_start), and
# gives medians: prints, per build, the median with min-max of each
# KEY=VALUE a log's lines hold after the build's folder.
entries=600000
rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --entries) entries=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--entries N] [--rounds R] BUILD_DIR..." >&2; exit 2; }
builds=("$@")
data=${STORE_START_DATA:-/tmp/store-start-$entries}
[ -f "$data/store/relocation.json" ] || "$1/bench/bench_store_start" make "$data" "$entries"

medians() {
  python3 - "$@" <<'PY'
import statistics, sys
log, builds = sys.argv[1], sys.argv[2:]
rows = [l.split() for l in open(log)]
for b in builds:
    figures = {}
    for row in rows:
        if row[0] != b:
            continue
        for kv in row[1:]:
            if "=" in kv:
                k, v = kv.split("=")
                figures.setdefault(k, []).append(float(v))
    print(b)
    for k, vs in figures.items():
        print("  %-13s %9.2f (%.2f-%.2f)" % (k, statistics.median(vs), min(vs), max(vs)))
PY
}
