'use strict';
// A traced application's crash, dumped by the crash-dump program with its
// default limits on a disk of tens of GB: the application is started through
// the preload of the build's home (which lays out every node line), its core
// is fed to the program as the kernel's pipe feeds it (the crashed process
// still there, the core coming once the program has looked at it), and the
// dump keeps its core copy and its libraries archive. The machine's core
// pattern is left alone: it is the whole machine's.
// The share of the dump directories and the reservation count what the dump
// holds (each library once), so the reservation stays within twice the
// dump's peak on disk. The crash is one of an agent thread's, so that the
// dump is kept as the agent's.
const test = require('node:test');
const assert = require('node:assert');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { startServer, optionText, startApplication, get, waitFor, tracedUris } = require('./support');
const { setUpScript } = require('../demo/standIn');
const { buildDirectory } = require('../../testing/node/places');
const { scratchDirectory } = require('../../testing/node/scratch');

// Nothing but the home starts the agent here.
delete process.env.KESTROVA_NODE_ADDON;

const GiB = 1024 ** 3;
const UNDER_ADDRESS_SANITIZER = (process.env.LD_PRELOAD || '').includes('asan');

function hasGdb() {
  return spawnSync('gcore', ['--help'], { stdio: 'ignore' }).status !== null &&
    spawnSync('gdb', ['--version'], { stdio: 'ignore' }).status === 0;
}

// Why the test cannot run here, or false.
function unsupported(directory) {
  if (UNDER_ADDRESS_SANITIZER) return 'a core of an application holding the sanitizer\'s shadow memory';
  if (process.geteuid() !== 0) return 'the crash-dump program runs as root';
  if (!hasGdb()) return 'no gdb to take the core';
  const disk = fs.statfsSync(directory);
  const size = disk.blocks * disk.bsize;
  const free = disk.bavail * disk.bsize;
  if (size < 20 * GiB || free < 8 * GiB) {
    return `the defaults are for a disk of tens of GB: ${directory} lies on ${(size / GiB).toFixed(1)} GiB ` +
      `with ${(free / GiB).toFixed(1)} GiB free`;
  }
  return false;
}

// The gdb number of one of the agent's own threads (its frames in the
// agent's code).
function agentThread(pid) {
  const threads = execFileSync('gdb', ['-p', String(pid), '-batch', '-ex', 'thread apply all bt 40'],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 64 * 1024 * 1024 });
  const blocks = threads.split(/\n(?=Thread \d+ )/);
  const agent = blocks.find((block) => /^Thread \d+ /.test(block) && / in agent::/.test(block));
  return agent && Number(/^Thread (\d+) /.exec(agent)[1]);
}

test('a traced application\'s crash keeps its core copy and libraries archive with the default limits', async (t) => {
  const crash = scratchDirectory('kestrova-node-crash');
  const reason = unsupported(crash);
  if (reason) {
    t.skip(reason);
    return;
  }
  const server = await startServer(setUpScript());
  const storage = scratchDirectory('kestrova-node-crash-storage');
  const preload = path.join(buildDirectory(), 'home/nodejs/preload.js');
  const app = await startApplication('hello-world', { KESTROVA_OPTIONS: optionText(server.url, { storage }) },
    { preload });
  // Only the directories are set.
  const alerts = path.join(crash, 'alerts');
  const settings = path.join(crash, 'agentproc.conf');
  fs.writeFileSync(settings, `[general]\nlogDir ${crash}\nsupportAlertDir ${alerts}\n` +
    `crashReportDir ${path.join(crash, 'reports')}\n`);
  fs.mkdirSync(path.join(crash, 'corvaline/kestrova/agent/config'), { recursive: true });
  const program = path.join(buildDirectory(), 'home/agent/lib64/kestrovadumpproc');
  const pid = String(app.pid);
  try {
    assert.strictEqual(await get(app.first.ports[0], '/hello'), 'hello world\n');
    assert.ok(await waitFor(() => tracedUris(server).includes('/hello')), tracedUris(server).join());
    const thread = agentThread(app.pid);
    assert.ok(thread, 'no thread of the agent\'s add-on');
    // As the kernel does: the program looks at the process before the core
    // comes (reading the process for its core would fault in pages that the
    // estimate would count).
    const input = path.join(crash, 'input');
    execFileSync('mkfifo', [input]);
    const run = spawn('sh', ['-c', 'exec "$0" "$@" < "$INPUT"', program, '-p', pid, '-P', pid, '-e', 'node', '-s', '11'],
      { stdio: 'ignore', env: { ...process.env, ZELUM_PA_CONFIG_PATH: settings, QV_VAR_CONFIG_DIR: crash, INPUT: input } });
    const ended = new Promise((resolve) => run.once('exit', resolve));
    const feed = fs.openSync(input, 'w');
    try {
      const log = path.join(crash, 'vemordumpproc.log');
      assert.ok(await waitFor(() => fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('Free disk space:'),
        60000), 'the program did not estimate the dump');
      // gdb writes the selected thread first, as the kernel writes the crashing one.
      const core = path.join(crash, 'core');
      execFileSync('gdb', ['-p', pid, '-batch', '-ex', `thread ${thread}`, '-ex', `gcore ${core}`], { stdio: 'ignore' });
      const from = fs.openSync(core, 'r');
      const buffer = Buffer.alloc(1 << 20);
      for (let count; (count = fs.readSync(from, buffer, 0, buffer.length, null)) > 0;) {
        for (let at = 0; at < count;) at += fs.writeSync(feed, buffer, at, count - at);
      }
      fs.closeSync(from);
      fs.rmSync(core);
    } finally {
      fs.closeSync(feed);
    }
    assert.strictEqual(await ended, 0);
  } finally {
    await app.stop();
    await server.stop();
  }

  const programLog = fs.readFileSync(path.join(crash, 'vemordumpproc.log'), 'utf8');
  assert.doesNotMatch(programLog, /Will not create/, programLog);
  const [dump, ...more] = fs.readdirSync(alerts);
  assert.deepStrictEqual(more, [], programLog);
  const files = fs.readdirSync(path.join(alerts, dump));
  assert.ok(files.includes(`node_${pid}.core.gz`), `${files.join()}\n${programLog}`);
  assert.ok(files.includes('libs.tar.gz'), `${files.join()}\n${programLog}`);
  const archived = execFileSync('tar', ['-tzf', path.join(alerts, dump, 'libs.tar.gz')], { encoding: 'utf8' });
  assert.ok(archived.split('\n').some((name) => name.endsWith('/node') || name.endsWith('/libkestrovanode_48.node')),
    archived);
  const [, peak, reserved] = /Disk use of the dump at its peak: (\d+) of (\d+) bytes reserved/.exec(programLog) || [];
  assert.ok(peak, programLog);
  t.diagnostic(`disk use at its peak ${peak} bytes, reserved ${reserved}`);
  assert.ok(Number(reserved) <= 2 * Number(peak), programLog);
});
