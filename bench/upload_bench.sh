#!/usr/bin/env bash
# Upload benchmark (not run by CI): a 5 MiB JPEG uploaded end to end, from the
# detection to the representation, against the fake GraphQL instance on
# loopback (a process of its own), beside the same requests in the same order
# over the same connections (one per request) made by
#   floor  the bench's own libcurl program, in one process (bench/upload_floor.cpp);
#   lean   one curl process per request and nothing else (bench/upload_curl_lean.sh).
#
#   bench/upload_bench.sh [floor|lean] [PAIRS]      (default: floor, 15 pairs; at least 5)
#
# OURS=path/to/bench_upload times another build of the program's side (an
# older commit's, say) against the same floor.
#
# Pairs are interleaved, ours then the other, so that the machine's load falls
# on both sides alike; the ratio is taken per pair, and its median, minimum and
# maximum are printed last. Both sides are timed as whole processes. With the
# floor, each side also reports the command's own time (first request to last
# answer) and the growth of its resident set to the peak, less what a 0-byte
# upload grows by (the libraries' own start-up).
#
# Before any figure, the media path of every representation that reached the
# fake is held against the program's of the same pair: the other side must
# have sent one, and the same but for the upload name's seconds, or the
# figures compare different requests and the bench fails.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-floor}
pairs=${2:-15}
case $mode in floor | lean) ;; *) echo "usage: $0 [floor|lean] [PAIRS]" >&2; exit 2 ;; esac
[ "$pairs" -ge 5 ] || { echo "at least 5 pairs" >&2; exit 2; }

cmake -S . -B build >/dev/null
cmake --build build -j3 --target lumidrop_fake_graphql bench_upload bench_upload_floor >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/lumidrop-bench-XXXXXX")
fake_pid=""
cleanup() {
  exec 9>&- 2>/dev/null || true
  [ -n "$fake_pid" ] && wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

size=$((5 * 1024 * 1024))
{ printf '\xff\xd8\xff\xe0'; head -c $((size - 4)) /dev/urandom; } >"$work/BENCH.jpg"
: >"$work/EMPTY.jpg"

# The fake lives as long as its standard input stays open, and then leaves
# what reached it in its report folder.
mkfifo "$work/fake-in"
mkdir "$work/report"
build/tests/e2e/lumidrop_fake_graphql "$work/report" <"$work/fake-in" >"$work/fake-out" &
fake_pid=$!
exec 9>"$work/fake-in"
for _ in $(seq 100); do [ -s "$work/fake-out" ] && break; sleep 0.05; done
base=$(head -n1 "$work/fake-out")
[ -n "$base" ] || { echo "the fake instance did not start" >&2; exit 1; }
login=marie.lefevre password=pw-Secret-7781

# Runs one side as a whole process: prints its wall time in ms, then what it
# printed itself.
timed() {
  local start=$EPOCHREALTIME out
  out=$("$@") || { echo "failed: $*" >&2; exit 1; }
  awk -v a="$start" -v b="$EPOCHREALTIME" -v out="$out" 'BEGIN { printf "%.1f %s\n", (b - a) * 1000, out }'
}
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
ours() { "${OURS:-build/bench/bench_upload}" "$base" "$login" "$password" "$work/$1" "$2"; }
floor() { build/bench/bench_upload_floor "$base" "$login" "$password" "$work/$1" "$2"; }
lean() { bench/upload_curl_lean.sh "$base" "$login" "$password" "$work/$1" "$2" "$3"; }

: >"$work/pairs"
: >"$work/labels" # the idnos of the program's upload and of the other side's
for i in $(seq "$pairs"); do
  a=$(timed ours BENCH.jpg "OURS-$i")
  if [ "$mode" = floor ]; then
    b=$(timed floor BENCH.jpg "FLOOR-$i")
    a0=$(ours EMPTY.jpg "OURS0-$i" | field peak_growth_kib)
    b0=$(floor EMPTY.jpg "FLOOR0-$i" | field peak_growth_kib)
    printf '%s\n' "OURS-$i FLOOR-$i" "OURS0-$i FLOOR0-$i" >>"$work/labels"
    echo "${a%% *} ${b%% *} $(field wall_ms <<<"$a") $(field wall_ms <<<"$b")" \
      "$(field peak_growth_kib <<<"$a") $(field peak_growth_kib <<<"$b") $a0 $b0" >>"$work/pairs"
  else
    b=$(timed lean BENCH.jpg "LEAN-$i" "$size")
    echo "${a%% *} ${b%% *}" >>"$work/pairs"
    echo "OURS-$i LEAN-$i" >>"$work/labels"
  fi
done

exec 9>&-
wait "$fake_pid" || { echo "the fake instance failed" >&2; exit 1; }
fake_pid=""
[ -s "$work/report/report.json" ] || { echo "the fake instance left no report" >&2; exit 1; }
# The representations' label is the idno given to the upload.
declare -A media
while IFS=$'\t' read -r label path; do
  media[$label]=$path
done < <(node -e 'for (const r of require(process.argv[1]).representations) console.log(`${r.label}\t${r.media}`)' \
  "$work/report/report.json")
# The upload name starts with the second it was made in, which may differ
# between the two sides of a pair.
without_seconds() { [[ $1 =~ ^(.*/)?[0-9]+_([^/]*)$ ]] && echo "${BASH_REMATCH[1]}{seconds}_${BASH_REMATCH[2]}" || echo "$1"; }
while read -r ours other; do
  [ -n "${media[$ours]:-}" ] || { echo "the program's upload $ours sent no media path" >&2; exit 1; }
  [ -n "${media[$other]:-}" ] || { echo "$mode: the upload $other sent an empty media path (the program sent ${media[$ours]})" >&2; exit 1; }
  [ "$(without_seconds "${media[$other]}")" = "$(without_seconds "${media[$ours]}")" ] ||
    { echo "$mode: the upload $other sent the media path ${media[$other]}, the program ${media[$ours]}" >&2; exit 1; }
done <"$work/labels"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { awk -v c="$1" '{ print $c }' "$work/pairs" | median; }
# Median, minimum and maximum of the per-pair ratios of two columns.
ratios() {
  awk -v a="$1" -v b="$2" '{ print $a / $b }' "$work/pairs" | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                              printf "median %.3f (min %.3f, max %.3f)", m, v[1], v[NR] }'
}

other=$mode
printf 'GraphQL upload of a 5 MiB file, %d interleaved pairs, medians\n' "$pairs"
if [ "$mode" = floor ]; then
  printf '%-10s %12s %12s %17s %17s\n' side "process ms" "command ms" "peak growth KiB" "less 0-byte KiB"
  for side in 1 2; do
    name=$([ $side = 1 ] && echo lumidrop || echo floor)
    net=$(awk -v a=$((4 + side)) -v b=$((6 + side)) '{ print $a - $b }' "$work/pairs" | median)
    printf '%-10s %12s %12s %17s %17s\n' "$name" "$(column $side)" "$(column $((2 + side)))" \
      "$(column $((4 + side)))" "$net"
    eval "net_$side=$net"
  done
  awk -v a="$net_1" -v b="$net_2" -v f=$((size / 1024)) 'BEGIN {
    printf "memory beyond a 0-byte upload, per KiB of file: lumidrop %.2f, floor %.2f\n", a / f, b / f }'
  echo "command time ratio lumidrop/floor: $(ratios 3 4)"
else
  printf '%-10s %12s\n' side "process ms" lumidrop "$(column 1)" "lean curl" "$(column 2)"
fi
echo "time ratio lumidrop/$other (whole processes): $(ratios 1 2)"
