'use strict';
// The machine's cores outside the given taskset lists ("2", "4-5", "0,3"), as
// a taskset list: where a benchmark's helpers (the test monitoring server) run
// apart from the measured server and its load. All cores when none is left.
const os = require('node:os');

function otherCores(...lists) {
  const taken = new Set();
  for (const list of lists) {
    for (const part of String(list).split(',')) {
      const [first, last = first] = part.split('-').map(Number);
      for (let core = first; core <= last; core++) taken.add(core);
    }
  }
  const count = os.cpus().length;
  const free = [...Array(count).keys()].filter((core) => !taken.has(core));
  return (free.length > 0 ? free : [...Array(count).keys()]).join(',');
}

module.exports = { otherCores };
