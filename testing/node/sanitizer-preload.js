'use strict';
// Loaded into every node of a node test in the AddressSanitizer build
// (NODE_OPTIONS=--require=...). node runs with the sanitizer runtime in
// LD_PRELOAD so that it can load the instrumented add-ons, and its children
// inherit that; but other programs hang in it at start-up (glibc's setlocale
// deadlocks: curl, chromium, python3). So a child keeps the runtime only when
// it is node, or the shell that starts node; every other child goes without.
const childProcess = require('node:child_process');
const path = require('node:path');

const KEEPERS = new Set(['node', 'nodejs', 'sh', 'dash']);

function keepsRuntime(file) {
  return file === process.execPath || KEEPERS.has(path.basename(String(file)));
}

// The async ways (spawn, exec, execFile, fork) all end in ChildProcess#spawn,
// with the environment already as "NAME=value" pairs.
const spawnChild = childProcess.ChildProcess.prototype.spawn;
childProcess.ChildProcess.prototype.spawn = function spawn(options) {
  if (options && Array.isArray(options.envPairs) && !keepsRuntime(options.file)) {
    options.envPairs = options.envPairs.filter((pair) => !pair.startsWith('LD_PRELOAD='));
  }
  return spawnChild.call(this, options);
};

function withoutRuntime(options) {
  const env = { ...((options && options.env) || process.env) };
  delete env.LD_PRELOAD;
  return { ...options, env };
}

// The sync ways take (file, [args], [options]); a shell command line
// (execSync) runs in the shell, which keeps it.
for (const name of ['spawnSync', 'execFileSync']) {
  const original = childProcess[name];
  childProcess[name] = function runSync(file, ...rest) {
    if (keepsRuntime(file)) return original.call(this, file, ...rest);
    const args = Array.isArray(rest[0]) ? rest.shift() : [];
    return original.call(this, file, args, withoutRuntime(rest[0]));
  };
}
