'use strict';
// The benchmark server (server.js) as a mode of a node benchmark starts it.
// A preloaded mode starts as an installed agent starts: the preload of the
// given build's home, for the node measured (the checkout's preload would
// start from the checkout's own build instead). When the preload cannot
// start the agent the application runs untraced and says so on stderr: such a
// run measures a plain application, so it fails.
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { homeOf, installedLines, nodeOfModuleVersion } = require('../../nodejs/harness/installation');

// The preload of the build's home; throws when the build has no home or the
// home holds no agent for that node.
function homePreload(build, node) {
  const home = homeOf(build);
  if (!home) throw new Error(`${build} holds no agent home: build it first`);
  const version = node === process.execPath ? process.versions.modules
    : execFileSync(node, ['-p', 'process.versions.modules'], { encoding: 'utf8' }).trim();
  const lines = installedLines(home);
  if (!lines.includes(version)) {
    throw new Error(`${home} holds no agent for ${nodeOfModuleVersion(version)} (${node}), only for ` +
      `${lines.map(nodeOfModuleVersion).join(', ') || 'no node line'}`);
  }
  return path.join(home, 'nodejs/preload.js');
}

// Watches a server's stderr for the preload's "runs untraced"; the function
// returned throws when it came.
function untracedCheck(server) {
  let said;
  readline.createInterface({ input: server.stderr }).on('line', (text) => {
    if (said === undefined && text.includes('runs untraced')) said = text;
  });
  return () => {
    if (said !== undefined) throw new Error(`the benchmark server did not start the agent: ${said}`);
  };
}

module.exports = { homePreload, untracedCheck };
