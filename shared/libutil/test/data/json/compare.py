"""Compares the writer's output for each valid fixture with Python's reading
of the fixture; checks that Python refuses the invalid fixtures too.
Usage: compare.py FIXTURE_DIR OUTPUT_DIR; exit 0 when everything agrees."""
import json
import math
import os
import sys

fixtures, outputs = sys.argv[1], sys.argv[2]


def same(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        if isinstance(a, int) and isinstance(b, int):
            return a == b
        return math.isclose(a, b, rel_tol=1e-13, abs_tol=0.0) or a == b
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return type(a) is type(b) and a == b


failures = []
for name in sorted(os.listdir(os.path.join(fixtures, 'valid'))):
    with open(os.path.join(fixtures, 'valid', name), encoding='utf-8') as f:
        expected = json.load(f)
    with open(os.path.join(outputs, name), 'rb') as f:
        raw = f.read()
    written = raw.decode('utf-8')
    actual = json.loads(written)
    if not same(expected, actual):
        failures.append('%s: %r != %r' % (name, expected, actual))
    # Compact, with keys in byte order.
    canonical = json.dumps(actual, sort_keys=True, separators=(',', ':'), ensure_ascii=False)
    if json.loads(canonical) != actual or any(c in written for c in ' \n') and ' ' not in canonical:
        failures.append('%s: not compact: %s' % (name, written))
    if isinstance(actual, dict) and list(actual.keys()) != sorted(actual.keys(), key=lambda k: k.encode('utf-8')):
        failures.append('%s: keys out of order' % name)
for name in sorted(os.listdir(os.path.join(fixtures, 'invalid'))):
    if name.startswith('deep_'):
        continue  # refused here by the nesting limit, accepted by Python
    with open(os.path.join(fixtures, 'invalid', name), encoding='utf-8') as f:
        text = f.read()
    try:
        json.loads(text)
        failures.append('%s: Python accepts it' % name)
    except ValueError:
        pass
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
