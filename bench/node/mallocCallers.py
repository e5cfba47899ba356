#!/usr/bin/env python3
"""Calls of malloc per request by call chain, from a callgrind profile made with
--separate-callers<depth>=malloc (instructions.sh does so with
KESTROVA_BENCH_MALLOC_CALLERS=<depth>): each chain of callers is a function of
its own, named malloc'caller'caller's caller'..., whose calls are summed.
Usage: mallocCallers.py <profile> <requests> [frames shown] [least calls a request shown]"""
import collections
import re
import sys


def shorten(chain, frames):
    names = []
    for name in chain.split("'")[1:]:
        name = name.replace('std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >', 'string')
        name = re.sub(r'\(.*', '', name).replace('std::', '')
        if name not in ('operator new', 'operator new[]'):
            names.append(name)
    return ' < '.join(names[:frames])


def main():
    profile, requests = sys.argv[1], int(sys.argv[2])
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    least = float(sys.argv[4]) if len(sys.argv) > 4 else 0.2
    lines = open(profile, errors='replace').read().split('\n')
    # Names are given once, at the first mention of their number.
    names = {}
    for line in lines:
        named = re.match(r'c?fn=\((\d+)\) (.*)', line)
        if named:
            names[named.group(1)] = named.group(2)
    calls = collections.Counter()
    callee = None
    for line in lines:
        if line.startswith('cfn='):
            callee = names.get(re.match(r'cfn=\((\d+)\)', line).group(1))
        elif line.startswith('calls=') and callee is not None:
            if callee.startswith("malloc'"):
                calls[callee] += int(line.split('=')[1].split()[0])
            callee = None
    print('%.1f calls of malloc a request' % (sum(calls.values()) / requests))
    for chain, count in calls.most_common():
        if count / requests >= least:
            print('%5.1f  %s' % (count / requests, shorten(chain, frames)))


if __name__ == '__main__':
    main()
