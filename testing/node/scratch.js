'use strict';
// Scratch directories of the node tests and their fixtures, as
// testsupport::ScratchDirectory makes them for the C++ tests: a fresh
// <os.tmpdir()>/<stem>-XXXXXX (TMPDIR: each CTest run's own folder inside the
// build folder; /tmp without one), removed with everything in it when the
// process that made it ends (or earlier, by remove()); it throws when the
// directory cannot be made (no fallback to a shared directory). The test
// command fails on what is left in the run's folder.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const made = new Set();
process.once('exit', () => {
  for (const directory of made) fs.rmSync(directory, { recursive: true, force: true });
});

function scratchDirectory(stem, parent = os.tmpdir()) {
  const directory = fs.mkdtempSync(path.join(parent, `${stem}-`));
  made.add(directory);
  return directory;
}

// One below /tmp, for a path that must stay short (the kernel keeps a Unix
// socket's to 107 bytes, a core pattern to 127; a log line that names one is
// cut at its length limit): short wherever the build lies (unlike TMPDIR).
function shortScratchDirectory(stem) {
  return scratchDirectory(stem, '/tmp');
}

// Removes one now (what it holds is no longer needed).
function removeScratchDirectory(directory) {
  fs.rmSync(directory, { recursive: true, force: true });
  made.delete(directory);
}

module.exports = { scratchDirectory, shortScratchDirectory, removeScratchDirectory };
