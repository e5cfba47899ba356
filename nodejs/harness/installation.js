'use strict';
// The agent's home as the install lays it out (cmake/KestrovaInstall.cmake):
// the technology loader in agent/lib64/, each node line's loader and agent
// add-ons in agent/lib64/nodejs/<module version>/, and the harness in
// nodejs/. Finds the home of a preload, of a build folder or of an install,
// and says which node lines a home serves.
const fs = require('node:fs');
const path = require('node:path');

const TECHNOLOGY_LOADER = 'agent/lib64/libkestrovaloader.so';
const LINES_FOLDER = 'agent/lib64/nodejs';
const LOADER_ADDON = 'libkestrovanodeloader_48.node';
const AGENT_ADDON = 'libkestrovanode_48.node';

// The module versions of the Node.js lines (process.versions.modules), to name
// the node an add-on was built for.
const NODE_OF_MODULE_VERSION = { 108: 18, 111: 19, 115: 20, 120: 21, 127: 22, 131: 23, 137: 24, 141: 25 };

function nodeOfModuleVersion(version) {
  const major = NODE_OF_MODULE_VERSION[version];
  return `${major ? `node ${major}` : 'a node'} (module version ${version})`;
}

const isHome = (folder) => fs.existsSync(path.join(folder, TECHNOLOGY_LOADER));

// The folder of a line's add-ons: this node's by default.
const lineFolder = (home, moduleVersion = process.versions.modules) => path.join(home, LINES_FOLDER, moduleVersion);

// The module versions whose loader add-on the home holds, in order.
function installedLines(home) {
  let entries;
  try {
    entries = fs.readdirSync(path.join(home, LINES_FOLDER));
  } catch {
    return [];
  }
  return entries.filter((entry) => /^\d+$/.test(entry) && fs.existsSync(path.join(lineFolder(home, entry), LOADER_ADDON)))
    .sort((a, b) => Number(a) - Number(b));
}

// Why the home cannot serve this node, in one sentence; undefined when it can.
function lineProblem(home) {
  if (fs.existsSync(path.join(lineFolder(home), LOADER_ADDON))) return undefined;
  const lines = installedLines(home);
  const held = lines.length ? `only for ${lines.map(nodeOfModuleVersion).join(', ')}` : 'for no node line';
  return `this is node ${process.versions.node} (module version ${process.versions.modules}), ` +
    `and ${home} holds the agent ${held}`;
}

// The home's parts that JavaScript judges, as [path, whether a folder]: the
// home and its folders down to this node's line, and the line's loader
// add-on, as nothing native runs before it. The loader add-on judges the
// technology loader it maps, and the technology loader the path file and the
// agent add-on it names; the harness in nodejs/ is the preload's own to
// judge, as it is what node loads.
function chainOf(home) {
  const line = path.relative(home, lineFolder(home));
  return [['', true], ['agent', true], ['agent/lib64', true], [LINES_FOLDER, true], [line, true],
    [path.join(line, LOADER_ADDON), false]].map(([part, folder]) => [path.join(home, part), folder]);
}

// The homes a preload in this folder may start from: the folder above it in
// an install (<home>/nodejs/); in a checkout (nodejs/harness/) those its
// build/ and build-demo/ lay out.
function homeCandidates(preloadFolder) {
  const installed = path.resolve(preloadFolder, '..');
  if (isHome(installed)) return [installed];
  const root = path.resolve(preloadFolder, '../..');
  return ['build', 'build-demo'].map((folder) => path.join(root, folder, 'home')).filter(isHome);
}

// The home of a folder a user names: an install, or a build folder's home.
function homeOf(folder) {
  if (isHome(folder)) return folder;
  const built = path.join(folder, 'home');
  return isHome(built) ? built : undefined;
}

module.exports = {
  TECHNOLOGY_LOADER, LOADER_ADDON, AGENT_ADDON, nodeOfModuleVersion, lineFolder, installedLines, lineProblem,
  chainOf, homeCandidates, homeOf,
};
