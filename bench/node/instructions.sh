#!/usr/bin/env bash
# Instructions per request on node's main thread (callgrind counts
# instructions, so the figures repeat whatever else the machine does): the
# benchmark server plain, traced, and traced with real-user monitoring, for
# the hello answer, the 20 KB page (also asked with a browser's 16 request
# headers) and the express-like application (expressLike.js, asked with those
# headers, its backend a process of its own), with the calls of malloc per request
# (node's own included: compare with plain). Warm-up requests run
# uninstrumented.
# Usage: bench/node/instructions.sh [build directory] [requests]
# KESTROVA_BENCH_ONLY=<text> runs only the measurements whose name holds it.
# KESTROVA_BENCH_NODE_LINE=<major> runs a further node line of the build (22,
# 24): its node of <build>/node-lines/ (or KESTROVA_NODE<major>_DIR) and its
# add-on of <build>/node<major>/.
# KESTROVA_BENCH_PROFILES=<directory> keeps each callgrind profile there
# (callgrind_annotate --inclusive=yes shows where a call's instructions go).
# KESTROVA_BENCH_MALLOC_CALLERS=<frames> also prints the calls of malloc per
# request by the chain of that many callers (mallocCallers.py); callgrind then
# tells the chains apart, which adds instructions to the counts of that run.
# KESTROVA_BENCH_CACHE=<size>,<ways>,<line bytes> (say 524288,8,64 for a core's
# own 512 KiB cache) also simulates the caches, that one as the last level,
# and prints per request the lines of code and of data fetched past the first
# level and past that one: where a request's code and data outgrow a core's
# cache, its time follows those misses more than its instructions.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
requests=${2:-2000}
work=$(mktemp -d)
trap 'for helper in server backend app; do kill "$(cat "$work/$helper.pid" 2>/dev/null)" 2>/dev/null || true; done
  rm -rf "$work"' EXIT

# The node and add-on of the line measured (nodeLine.js decides, as for the other node benchmarks).
read -r node addon < <(node -e '
  const { nodeLine } = require("./bench/node/nodeLine");
  const { node, addon } = nodeLine(process.argv[1]);
  console.log(node, addon);' "$build")

# The test monitoring server with the node benchmarks' script (agentScript.js).
node -p 'JSON.stringify(require("./bench/node/agentScript").SCRIPT)' > "$work/script.json"
"$build/testing/kestrova-test-server" --script "$work/script.json" > "$work/server.out" 2>/dev/null &
echo $! > "$work/server.pid"
for _ in $(seq 50); do grep -q listening "$work/server.out" && break; sleep 0.1; done
url=$(grep -o '"listening":"[^"]*"' "$work/server.out" | head -1 | cut -d'"' -f4)/communication
# The express-like application's backend.
node bench/node/backend.js > "$work/backend.out" &
echo $! > "$work/backend.pid"
for _ in $(seq 300); do grep -qs port "$work/backend.out" && break; sleep 0.1; done
backendPort=$(grep -o '[0-9]\+' "$work/backend.out" | head -1)

measure() {  # name, then the environment of server.js
  local name=$1
  shift
  [[ -z "$only" || "$name" == *$only* ]] || return 0
  rm -f "$work"/cg.*
  env "$@" KESTROVA_BENCH_BACKEND_PORT="$backendPort" \
    KESTROVA_OPTIONS="server=$url,tenant=bench,tenanttoken=bench,storage=$work,loglevelcon=none" \
    valgrind --tool=callgrind --instr-atstart=no --separate-threads=yes ${callers:+"--separate-callers$callers=malloc"} \
    ${cache:+--cache-sim=yes "--LL=$cache"} \
    --callgrind-out-file="$work/cg.%p" -q \
    "$node" bench/node/server.js > "$work/app.out" 2> "$work/app.err" &
  local pid=$!
  echo "$pid" > "$work/app.pid"
  # node starts slowly under callgrind, the more so on a busy machine.
  for _ in $(seq 3000); do grep -q port "$work/app.out" && break; sleep 0.1; done
  grep -q port "$work/app.out" || { echo "$name: the server did not start: $(cat "$work/app.err")" >&2; exit 1; }
  local port
  port=$(grep -o '[0-9]\+' "$work/app.out" | head -1)
  env "$@" node bench/node/requestClient.js "$port" 8000 8   # JIT warm-up
  sleep 2
  callgrind_control -i on "$pid" > /dev/null 2>&1
  env "$@" node bench/node/requestClient.js "$port" "$requests" 8
  callgrind_control -i off "$pid" > /dev/null 2>&1
  callgrind_control -d "$pid" > /dev/null 2>&1
  kill -TERM "$pid"
  wait "$pid" || true
  local total
  total=$(callgrind_annotate "$work/cg.$pid.1-01" 2>/dev/null |
    awk '/PROGRAM TOTALS/ && !found {gsub(",", "", $1); print $1; found = 1}')
  # Heap allocations: the calls of malloc that callgrind counted on the thread.
  local mallocs
  mallocs=$(callgrind_annotate --tree=caller "$work/cg.$pid.1-01" 2>/dev/null | awk -v requests="$requests" '
    /^$/ { n = 0; next }
    /%\)  < / { if (match($0, /\(([0-9,]+)x\) \[/)) { c = substr($0, RSTART + 1, RLENGTH - 5); gsub(",", "", c); calls[n++] = c }; next }
    /%\)  \* / { if ($0 ~ /:malloc \[/) for (i = 0; i < n; i++) total += calls[i]; n = 0 }
    END { printf "%.1f", total / requests }')
  # The chains of callers are functions of their own: their script counts them.
  [ -z "$callers" ] || mallocs=-
  printf '%-22s %8d instructions/request %6s mallocs/request\n' "$name" $((total / requests)) "$mallocs"
  # The simulated misses: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw.
  [ -z "$cache" ] || callgrind_annotate "$work/cg.$pid.1-01" 2>/dev/null | sed 's/([^)]*)//g' |
    awk -v requests="$requests" '/PROGRAM TOTALS/ && !found { for (i = 1; i <= 9; i++) gsub(",", "", $i)
      printf "%-22s %8.0f code, %6.0f data lines past the first level; %6.0f code, %6.0f data past the last\n", "",
        $4 / requests, ($5 + $6) / requests, $7 / requests, ($8 + $9) / requests; found = 1 }'
  [ -z "$callers" ] || python3 bench/node/mallocCallers.py "$work/cg.$pid.1-01" "$requests" 8
  if [ -n "${KESTROVA_BENCH_PROFILES:-}" ]; then
    mkdir -p "$KESTROVA_BENCH_PROFILES"
    cp "$work/cg.$pid.1-01" "$KESTROVA_BENCH_PROFILES/callgrind.${name//[^a-zA-Z0-9]/_}"
  fi
}

only=${KESTROVA_BENCH_ONLY:-}
callers=${KESTROVA_BENCH_MALLOC_CALLERS:-}
cache=${KESTROVA_BENCH_CACHE:-}
measure "hello, plain" KESTROVA_NODE_ADDON=
measure "hello, traced" KESTROVA_NODE_ADDON="$addon"
measure "20 KB page, plain" KESTROVA_NODE_ADDON= KESTROVA_BENCH_PAGE=1
measure "20 KB page, traced" KESTROVA_NODE_ADDON="$addon" KESTROVA_BENCH_PAGE=1
measure "20 KB page, with RUM" KESTROVA_NODE_ADDON="$addon" KESTROVA_BENCH_PAGE=1 KESTROVA_BENCH_UEM=1
measure "page 16 headers, plain" KESTROVA_NODE_ADDON= KESTROVA_BENCH_PAGE=1 KESTROVA_BENCH_BROWSER=1
measure "page 16 headers, RUM" KESTROVA_NODE_ADDON="$addon" KESTROVA_BENCH_PAGE=1 KESTROVA_BENCH_UEM=1 \
  KESTROVA_BENCH_BROWSER=1
measure "express-like, plain" KESTROVA_NODE_ADDON= KESTROVA_BENCH_APP=1 KESTROVA_BENCH_BROWSER=1
measure "express-like, traced" KESTROVA_NODE_ADDON="$addon" KESTROVA_BENCH_APP=1 KESTROVA_BENCH_BROWSER=1
measure "express-like, RUM" KESTROVA_NODE_ADDON="$addon" KESTROVA_BENCH_APP=1 KESTROVA_BENCH_UEM=1 \
  KESTROVA_BENCH_BROWSER=1
