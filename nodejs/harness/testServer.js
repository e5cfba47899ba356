'use strict';
// The test monitoring server program as a child process: its port, the JSON
// records it prints, and a stop. Used by the node tests and the demo.
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

// Script folders go with their server, or with this process when a caller
// never stops its server.
const scriptFolders = new Set();
process.once('exit', () => {
  for (const folder of scriptFolders) fs.rmSync(folder, { recursive: true, force: true });
});

// script: the server's script; more can be sent later with send(script).
// extraArgs: more options of the program (say ['--uploads', dir]).
async function startServer(program, script, extraArgs = []) {
  const args = ['--script-input', ...extraArgs];
  let scriptFolder;
  if (script) {
    scriptFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-script-'));
    const file = path.join(scriptFolder, 'script.json');
    fs.writeFileSync(file, JSON.stringify(script));
    args.push('--script', file);
  }
  if (scriptFolder) scriptFolders.add(scriptFolder);
  const removeScript = () => {
    if (!scriptFolder) return;
    fs.rmSync(scriptFolder, { recursive: true, force: true });
    scriptFolders.delete(scriptFolder);
  };
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'ignore'] });
  child.stdin.on('error', () => {});
  const records = [];
  const lines = readline.createInterface({ input: child.stdout });
  const { port, listening } = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`test server ended with ${code}`)));
    lines.on('line', (line) => {
      const record = JSON.parse(line);
      if (record.listening) resolve(record);
      else records.push(record);
    });
  });
  const stopped = new Promise((resolve) => child.once('exit', resolve)).then(removeScript);
  return {
    port,
    url: `${listening}/communication`,
    records,
    ofType: (type) => records.filter((record) => record.contentType === type),
    async waitFor(predicate, millis = 60000) {
      const until = Date.now() + millis;
      while (Date.now() < until) {
        const found = records.find(predicate);
        if (found) return found;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return undefined;
    },
    send(more) {
      child.stdin.write(`${JSON.stringify(more)}\n`);
    },
    async stop() {
      child.kill('SIGTERM');
      await stopped;
    },
  };
}

// A SUB_PATH record's nodes as protoc prints them, read through the test-only
// view of the node attachments; '' for a record without content.
const PROTO_PATHS = [path.join(__dirname, '../test/data'), path.join(__dirname, '../../correlation/test/data')];
function decodeSubPath(record) {
  if (!record.contentBytes) return '';
  return execFileSync('protoc', [...PROTO_PATHS.map((dir) => `--proto_path=${dir}`),
    '--decode=kestrovatest.SubPathView', 'subpath-view.proto'],
  { input: Buffer.from(record.contentBytes, 'base64') }).toString();
}

module.exports = { startServer, decodeSubPath };
