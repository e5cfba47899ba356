'use strict';
// Loaded first into every node test (cmake/KestrovaTesting.cmake): the test
// and the programs it starts get a TMPDIR of their own below the run's
// folder, removed when the test ends. An agent keeps a file there on purpose
// (the memory-dump handler's process lock, which every agent of a host
// shares), which a test that runs long enough would leave in the run's
// folder otherwise. The configuration folder's base (QV_VAR_CONFIG_DIR) lies
// in it too, empty: the agent and the crash-dump program read and write no
// settings, storage, slot file or id pool of the machine's (below /var/lib
// once the program has run there), whatever a test does not name itself.
const fs = require('node:fs');
const path = require('node:path');
const { scratchDirectory } = require('./scratch');

process.env.TMPDIR = scratchDirectory('kestrova-node-test');
process.env.QV_VAR_CONFIG_DIR = path.join(process.env.TMPDIR, 'var');
fs.mkdirSync(process.env.QV_VAR_CONFIG_DIR);
