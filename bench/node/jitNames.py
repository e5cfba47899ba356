#!/usr/bin/env python3
"""Instructions per request by function from a callgrind profile, the code V8
compiled named: callgrind shows it as ??? addresses, which the perf map node
writes with --perf-basic-prof (/tmp/perf-<pid>.map) names. Run instructions.sh
with NODE_OPTIONS=--perf-basic-prof and KESTROVA_BENCH_PROFILES=<directory>
(the map costs nothing once the code is compiled; every node of the run writes
one: remove them after). A name starts with * for optimised code, ^ for
baseline code; the same function may show once for each.
Usage: jitNames.py <profile> <requests> [text the names shown hold] [rows] [perf map]"""
import bisect
import re
import subprocess
import sys


def perf_map(path):
    entries = []
    with open(path, errors='replace') as lines:
        for line in lines:
            start, size, name = line.rstrip('\n').split(' ', 2)
            entries.append((int(start, 16), int(size, 16), name))
    entries.sort()
    return [entry[0] for entry in entries], entries


def main():
    profile, requests = sys.argv[1], int(sys.argv[2])
    wanted = sys.argv[3] if len(sys.argv) > 3 else ''
    rows = int(sys.argv[4]) if len(sys.argv) > 4 else 60
    if len(sys.argv) > 5:
        map_path = sys.argv[5]
    else:
        with open(profile, errors='replace') as lines:
            pid = next(line.split()[1] for line in lines if line.startswith('pid:'))
        map_path = f'/tmp/perf-{pid}.map'
    starts, entries = perf_map(map_path)

    def named(function):
        address = re.match(r'\?\?\?:0x([0-9a-f]+)', function)
        if not address:
            return function
        at = int(address.group(1), 16)
        i = bisect.bisect_right(starts, at) - 1
        if i >= 0 and at < entries[i][0] + entries[i][1]:
            return 'JIT ' + entries[i][2]
        return function

    costs = {}
    for column, inclusive in enumerate(('no', 'yes')):
        annotated = subprocess.run(['callgrind_annotate', '--threshold=100', f'--inclusive={inclusive}', profile],
                                   capture_output=True, text=True, check=True).stdout
        for line in annotated.splitlines():
            row = re.match(r'\s*([\d,]+) (?:\([^)]*\)\s+)?(\S.*)', line)
            if not row or ':' not in row.group(2):
                continue
            function = named(row.group(2).strip())
            costs.setdefault(function, [0, 0])[column] += int(row.group(1).replace(',', ''))
    print(f'{"inclusive":>10} {"self":>8}  function (instructions a request)')
    shown = sorted((cost[1], cost[0], name) for name, cost in costs.items() if wanted in name)
    for inclusive, own, name in reversed(shown[-rows:]):
        print(f'{inclusive / requests:10.0f} {own / requests:8.0f}  {name[:150]}')


if __name__ == '__main__':
    main()
