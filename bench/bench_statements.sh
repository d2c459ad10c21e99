#!/usr/bin/env bash
# Runs bench_statements one statement a process, so that the node doubles
# (which keep every layout of a table they were read with) start anew for
# each, and prints one Markdown table of all of them at the end.
#
#   bench/bench_statements.sh [BUILD_DIR] [NAME_REGEX]
#
# BUILD_DIR defaults to build/bench. ZDR_BENCH_ROWS, ZDR_BENCH_KEYS (the
# distinct keys of keyed), ZDR_BENCH_ROUNDS and ZDR_BENCH_TIMEOUT_S pass
# through; the client runs on CLIENT_CPUS (default 0-3), the doubles on
# ZDR_BENCH_RING_CPUS (default 4-7) and DuckDB on ZDR_BENCH_DUCKDB_CPUS
# (default 8). Each program's own output goes to
# OUT_DIR (default a new temporary folder), one .out and one .err a name.
# A program is stopped when the machine's available memory falls under
# MIN_AVAILABLE_MB (default 1500), or when it and its children (the doubles,
# DuckDB) hold more than MAX_TREE_MB resident together (default: no bound).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
pattern=${2:-.}
program=$build/bench/bench_statements
[ -x "$program" ] || { echo "no $program: build the bench preset first" >&2; exit 1; }
export ZDR_BENCH_RING_CPUS=${ZDR_BENCH_RING_CPUS:-4-7}
export ZDR_BENCH_DUCKDB_CPUS=${ZDR_BENCH_DUCKDB_CPUS:-8}
out=${OUT_DIR:-$(mktemp -d /tmp/bench_statements.XXXXXX)}
mkdir -p "$out"
names=$("$program" --benchmark_list_tests=true | sed 's|/.*||' | grep -E -- "$pattern" || true)
[ -n "$names" ] || { echo "no statement matches $pattern" >&2; exit 1; }
# Resident MB of a process and all its descendants.
tree_mb() {
    local pids=("$1") i=0 kb=0 p rss
    while [ "$i" -lt "${#pids[@]}" ]; do
        p=${pids[$i]}
        i=$((i + 1))
        for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do pids+=("$c"); done
        rss=$(awk '/^VmRSS:/ {print $2}' /proc/"$p"/status 2>/dev/null || true)
        kb=$((kb + ${rss:-0}))
    done
    echo $((kb / 1024))
}
table=()
for name in $names; do
    echo "# $name" >&2
    # A machine shared with others: the program is stopped (and reported so)
    # before the memory it and its doubles take leaves less than
    # MIN_AVAILABLE_MB for everyone.
    taskset -c "${CLIENT_CPUS:-0-3}" "$program" --benchmark_filter="^$name/" \
        >"$out/$name.out" 2>"$out/$name.err" &
    pid=$!
    short=
    while kill -0 "$pid" 2>/dev/null; do
        available=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo)
        if [ "$available" -lt "${MIN_AVAILABLE_MB:-1500}" ]; then
            short="stopped: $available MB left on the machine"
            kill "$pid" 2>/dev/null || true
            break
        fi
        if [ -n "${MAX_TREE_MB:-}" ]; then
            held=$(tree_mb "$pid")
            if [ "$held" -gt "$MAX_TREE_MB" ]; then
                short="stopped: it and its children held $held MB"
                kill "$pid" 2>/dev/null || true
                break
            fi
        fi
        sleep 0.5
    done
    status=0
    wait "$pid" || status=$?
    grep -E '^(check|refused)' "$out/$name.err" >&2 || true
    row=$(grep '^| ' "$out/$name.err" | grep -v '^| work' || true)
    if [ -n "$short" ]; then
        echo "$name $short" >&2
        row="| $name | not measured ($short) |"
    fi
    [ -n "$row" ] || row="| $name | ended with status $status, no figures |"
    table+=("$row")
done
echo
echo "| work (${ZDR_BENCH_ROWS:-10000000} rows, ${ZDR_BENCH_KEYS:-1000000} keys) | ratio ours/DuckDB, median [round lo-hi] | ours s | DuckDB s | client CPU s | doubles CPU s | limit |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${table[@]}"
echo "# each program's output: $out" >&2
