'use strict';
// Every line of the agent's logs (the ".log" files) below a storage
// directory, for the tests, the demo and the benchmarks that read what the
// agent said.
const fs = require('node:fs');
const path = require('node:path');

function agentLogLines(storage) {
  const lines = [];
  const walk = (directory) => {
    for (const entry of fs.readdirSync(directory, { withFileTypes: true })) {
      const file = path.join(directory, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.name.endsWith('.log')) lines.push(...fs.readFileSync(file, 'utf8').split('\n'));
    }
  };
  walk(storage);
  return lines;
}

module.exports = { agentLogLines };
