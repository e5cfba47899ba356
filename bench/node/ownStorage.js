'use strict';
// The agent's storage directory for one benchmark run: a new directory below
// the system's temporary one, removed when the process exits.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function ownStorage(name) {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), `kestrova-${name}-`));
  process.once('exit', () => fs.rmSync(directory, { recursive: true, force: true }));
  return directory;
}

module.exports = { ownStorage };
