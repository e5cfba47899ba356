'use strict';
// The first line of a child's standard output that matches a pattern; fails
// when the child ends before one came.
const readline = require('node:readline');

function firstLine(child, pattern) {
  const lines = readline.createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`${child.spawnfile} ended with ${code}`)));
    lines.on('line', (line) => { if (pattern.test(line)) resolve(line); });
  });
}

module.exports = { firstLine };
