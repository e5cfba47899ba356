'use strict';
// The node and agent add-on a node benchmark runs: the system's node and the
// build's main add-on, or with KESTROVA_BENCH_NODE_LINE=<major> (22, 24) that
// further line's node (<build>/node-lines/node<major>/bin/node, or the
// install folder KESTROVA_NODE<major>_DIR the build was configured with) and
// its add-on (<build>/node<major>/nodejs/).
const fs = require('node:fs');
const path = require('node:path');

function nodeLine(build) {
  const line = process.env.KESTROVA_BENCH_NODE_LINE;
  if (!line || line === String(process.versions.node.split('.')[0])) {
    return { line: process.versions.node.split('.')[0], node: process.execPath,
      addon: path.join(build, 'nodejs/libkestrovanode_48.node') };
  }
  const configured = process.env[`KESTROVA_NODE${line}_DIR`];
  const node = path.join(configured || path.join(build, 'node-lines', `node${line}`), 'bin/node');
  const addon = path.join(build, `node${line}`, 'nodejs/libkestrovanode_48.node');
  for (const file of [node, addon]) {
    if (!fs.existsSync(file)) throw new Error(`no ${file}: is node ${line} one of the build's KESTROVA_NODE_LINES?`);
  }
  return { line, node, addon };
}

module.exports = { nodeLine };
