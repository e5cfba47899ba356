'use strict';
// Loaded first into every node test (cmake/KestrovaTesting.cmake): the test
// and the programs it starts get a TMPDIR of their own below the run's
// folder, removed when the test ends. An agent keeps a file there on purpose
// (the memory-dump handler's process lock, which every agent of a host
// shares), which a test that runs long enough would leave in the run's
// folder otherwise.
const { scratchDirectory } = require('./scratch');

process.env.TMPDIR = scratchDirectory('kestrova-node-test');
