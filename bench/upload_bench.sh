#!/usr/bin/env bash
# Upload benchmark (not run by CI): a 5 MiB JPEG uploaded end to end, from
# the detection to the representation, against the fake GraphQL instance on
# loopback; beside it the same requests in the same order made with the curl
# command-line tool (bench/curl_baseline.sh).
#   bench/upload_bench.sh [RUNS]     (at least 5; default 7)
# Prints the median wall time and peak memory of each side. Needs curl, jq
# and GNU time (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
[ "$runs" -ge 5 ] || { echo "at least 5 runs" >&2; exit 2; }

cmake -S . -B build >/dev/null
cmake --build build -j4 --target lumidrop_fake_graphql bench_upload >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/lumidrop-bench-XXXXXX")
fake_pid=""
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

file="$work/BENCH.jpg"
{ printf '\xff\xd8\xff\xe0'; head -c $((5 * 1024 * 1024 - 4)) /dev/urandom; } >"$file"

# The fake lives as long as its standard input stays open.
mkfifo "$work/fake-in"
build/tests/e2e/lumidrop_fake_graphql <"$work/fake-in" >"$work/fake-out" &
fake_pid=$!
exec 9>"$work/fake-in"
for _ in $(seq 100); do [ -s "$work/fake-out" ] && break; sleep 0.05; done
base=$(head -n1 "$work/fake-out")
[ -n "$base" ] || { echo "the fake instance did not start" >&2; exit 1; }
login=marie.lefevre password=pw-Secret-7781

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now_ms() { date +%s%3N; }

: >"$work/ours" ; : >"$work/curl"
for i in $(seq "$runs"); do
  start=$(now_ms)
  line=$(/usr/bin/time -f 'maxrss_kib=%M' -o "$work/time" \
    build/bench/bench_upload "$base" "$login" "$password" "$file" "BENCH-$i")
  end=$(now_ms)
  echo "$((end - start)) $(sed 's/.*wall_ms=\([0-9.]*\).*/\1/' <<<"$line") $(sed 's/.*peak_growth_kib=\([0-9]*\).*/\1/' <<<"$line") $(sed 's/maxrss_kib=//' "$work/time")" >>"$work/ours"

  start=$(now_ms)
  /usr/bin/time -f 'maxrss_kib=%M' -o "$work/time" \
    bench/curl_baseline.sh "$base" "$login" "$password" "$file" "CURL-$i"
  end=$(now_ms)
  echo "$((end - start)) $(sed 's/maxrss_kib=//' "$work/time")" >>"$work/curl"
done

ours_wall=$(cut -d' ' -f1 "$work/ours" | median)
ours_command=$(cut -d' ' -f2 "$work/ours" | median)
ours_growth=$(cut -d' ' -f3 "$work/ours" | median)
ours_rss=$(cut -d' ' -f4 "$work/ours" | median)
curl_wall=$(cut -d' ' -f1 "$work/curl" | median)
curl_rss=$(cut -d' ' -f2 "$work/curl" | median)

printf 'median of %d runs, 5 MiB file (%d KiB)\n' "$runs" $((5 * 1024))
printf '%-10s %12s %14s %16s %14s\n' side "wall ms" "command ms" "peak growth KiB" "max RSS KiB"
printf '%-10s %12s %14s %16s %14s\n' lumidrop "$ours_wall" "$ours_command" "$ours_growth" "$ours_rss"
printf '%-10s %12s %14s %16s %14s\n' curl "$curl_wall" "-" "-" "$curl_rss"
awk -v a="$ours_wall" -v b="$curl_wall" 'BEGIN { printf "time ratio lumidrop/curl: %.2f (goal <= 1.10)\n", a / b }'
awk -v g="$ours_growth" 'BEGIN { printf "peak growth / file size: %.2f (goal <= 2)\n", g / 5120 }'
