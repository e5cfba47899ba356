'use strict';
// The guards of the agent, the home and the crash-dump program, all at their
// defaults, leave a user's main path whole. The demo application is started as
// a user starts it: through the preload of an installed home with the options
// of the README's start line and page injection on, against the stand-in
// server. A request is traced, and its page carries the browser agent's tag
// and is otherwise, headers too, what the application sends without the agent.
// An agent thread's crash (so that the dump is kept as the agent's) is dumped
// by the home's crash-dump program with its default limits on a disk of tens
// of GB: the core is fed to the program as the kernel's pipe feeds it (the
// crashed process still there, the core coming once the program has looked at
// it), and the dump keeps its core copy and its libraries archive. The share
// of the dump directories and the reservation count what the dump holds (each
// library once), so the reservation stays within twice the dump's peak on
// disk. A second crash of the same process group is refused by the rate limit,
// and its core is passed on whole to the earlier core pattern, which the
// install root's ".original_core_pattern" names: one relative to the crashed
// process's working folder, which fits the kernel's 127 bytes wherever the
// checkout lies. The machine's core pattern is left alone: it is the whole
// machine's.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const { startServer, optionText, startApplication, installedHome, preloadOf, waitFor, tracedUris } =
  require('./support');
const { setUpScript } = require('../demo/standIn');
const { scratchDirectory } = require('../../testing/node/scratch');

// Nothing but the home starts the agent here.
delete process.env.KESTROVA_NODE_ADDON;

const GiB = 1024 ** 3;
const UNDER_ADDRESS_SANITIZER = (process.env.LD_PRELOAD || '').includes('asan');
const DEMO = path.join(__dirname, '../demo/app.js');
const TAG = /<script type="text\/javascript" src="\/vemoragentjs_ICA_10137\.js" data-qvconfig="[^"]*"><\/script>/g;
// What the agent adds to a tagged page's headers: its injection marks and the session's cookie.
const ADDED = [['Set-Cookie', /^qvCookie=/], ['X-Kestrova-JS-Injection', /^true$/], ['X-vemor-JS-Agent', /^true$/]];
const added = ([name, value]) => ADDED.some(([header, pattern]) => header === name && pattern.test(value));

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

// A GET's status, headers as sent but the date, and body bytes (as latin1 text).
function exchange(port, requestPath) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: requestPath, agent: false }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        const headers = [];
        for (let at = 0; at < response.rawHeaders.length; at += 2) {
          if (response.rawHeaders[at].toLowerCase() !== 'date') headers.push(response.rawHeaders.slice(at, at + 2));
        }
        resolve({ status: response.statusCode, headers, body: Buffer.concat(chunks).toString('latin1') });
      });
    }).on('error', reject);
  });
}

// The gdb number of one of the agent's own threads (its frames in the
// agent's add-on, which the install strips: gdb names the file).
function agentThread(pid) {
  const threads = execFileSync('gdb', ['-p', String(pid), '-batch', '-ex', 'thread apply all bt 40'],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 64 * 1024 * 1024 });
  const blocks = threads.split(/\n(?=Thread \d+ )/);
  const agent = blocks.find((block) => /^Thread \d+ /.test(block) &&
    / from \S*\/libkestrovanode_48\.node$/m.test(block));
  return agent && Number(/^Thread (\d+) /.exec(agent)[1]);
}

// Writes the file to the descriptor as the kernel writes a core into the pipe.
function feed(to, file) {
  const from = fs.openSync(file, 'r');
  try {
    const buffer = Buffer.alloc(1 << 20);
    for (let count; (count = fs.readSync(from, buffer, 0, buffer.length, null)) > 0;) {
      for (let at = 0; at < count;) at += fs.writeSync(to, buffer, at, count - at);
    }
  } finally {
    fs.closeSync(from);
  }
}

test('with the defaults a traced application\'s page is tagged, a crash kept and the next passed on', async (t) => {
  const crash = scratchDirectory('kestrova-node-crash');
  const reason = unsupported(crash);
  if (reason) {
    t.skip(reason);
    return;
  }
  const home = installedHome();
  // Only the directories are set.
  const alerts = path.join(crash, 'alerts');
  const settings = path.join(crash, 'agentproc.conf');
  fs.writeFileSync(settings, `[general]\nlogDir ${crash}\nsupportAlertDir ${alerts}\n` +
    `crashReportDir ${path.join(crash, 'reports')}\n`);
  fs.mkdirSync(path.join(crash, 'corvaline/kestrova/agent/config'), { recursive: true });
  const log = path.join(crash, 'vemordumpproc.log');
  const programLog = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '');
  const input = path.join(crash, 'input');
  execFileSync('mkfifo', [input]);
  const core = path.join(crash, 'core');
  const server = await startServer(setUpScript());
  const storage = scratchDirectory('kestrova-node-crash-storage');
  // The application's working folder, where the earlier pattern puts a core.
  const earlier = path.join(crash, 'earlier');
  fs.mkdirSync(earlier);
  const app = await startApplication('demo', { KESTROVA_OPTIONS: optionText(server.url, { storage }),
    KESTROVA_UEM: '1' }, { preload: preloadOf(home), script: DEMO, cwd: earlier });
  const pid = String(app.pid);
  // One crash of the application, its core fed through a FIFO once the
  // program has started (the core given, or taken by gdb of the thread
  // given once the program looked at the process): the program's exit
  // code. The values of the earlier pattern's specifiers (its "%p") follow
  // "-kp", as the kernel's pattern passes them.
  const crashOnce = async (thread) => {
    const run = spawn('sh', ['-c', 'exec "$0" "$@" < "$INPUT"', path.join(home, 'agent/lib64/kestrovadumpproc'),
      '-p', pid, '-P', pid, '-e', 'node', '-s', '11', '-kp', pid],
    { stdio: 'ignore',
      env: { ...process.env, ZELUM_PA_CONFIG_PATH: settings, QV_VAR_CONFIG_DIR: crash, INPUT: input } });
    const ended = new Promise((resolve) => run.once('exit', resolve));
    const to = fs.openSync(input, 'w');
    try {
      if (thread !== undefined) {
        // As the kernel does: the program looks at the process before the
        // core comes (reading the process for its core would fault in
        // pages that the estimate would count).
        assert.ok(await waitFor(() => programLog().includes('Free disk space:'), 60000),
          `the program did not estimate the dump:\n${programLog()}`);
        // gdb writes the selected thread first, as the kernel writes the crashing one.
        execFileSync('gdb', ['-p', pid, '-batch', '-ex', `thread ${thread}`, '-ex', `gcore ${core}`],
          { stdio: 'ignore' });
      }
      feed(to, core);
    } finally {
      fs.closeSync(to);
    }
    return ended;
  };
  try {
    const plain = await startApplication('demo', {}, { preload: false, script: DEMO });
    let tagged;
    let untouched;
    try {
      tagged = await waitFor(async () => {
        const page = await exchange(app.first.port, '/page');
        return page.body.includes('data-qvconfig=') && page;
      }, 20000);
      untouched = await exchange(plain.first.port, '/page');
    } finally {
      await plain.stop();
    }
    assert.ok(tagged, 'the page got no tag');
    assert.strictEqual(tagged.body.match(TAG).length, 1, tagged.body);
    assert.deepStrictEqual(tagged.headers.filter(added).map(([name]) => name).sort(), ADDED.map(([name]) => name));
    assert.deepStrictEqual({ ...tagged, headers: tagged.headers.filter((header) => !added(header)),
      body: tagged.body.replace(TAG, '') }, untouched);
    assert.ok(await waitFor(() => tracedUris(server).includes('/page')), tracedUris(server).join());

    const thread = agentThread(app.pid);
    assert.ok(thread, 'no thread of the agent\'s add-on');
    assert.strictEqual(await crashOnce(thread), 0, programLog());
    assert.doesNotMatch(programLog(), /Will not create/, programLog());
    const [dump, ...more] = fs.readdirSync(alerts);
    assert.deepStrictEqual(more, [], programLog());
    assert.ok(dump, `no dump was kept\n${programLog()}`);
    const files = fs.readdirSync(path.join(alerts, dump));
    assert.ok(files.includes(`node_${pid}.core.gz`), `${files.join()}\n${programLog()}`);
    assert.ok(files.includes('libs.tar.gz'), `${files.join()}\n${programLog()}`);
    const archived = execFileSync('tar', ['-tzf', path.join(alerts, dump, 'libs.tar.gz')], { encoding: 'utf8' });
    assert.ok(archived.split('\n').some((name) => name.endsWith('/node') || name.endsWith('/libkestrovanode_48.node')),
      archived);
    const [, peak, reserved] =
      /Disk use of the dump at its peak: (\d+) of (\d+) bytes reserved/.exec(programLog()) || [];
    assert.ok(peak, programLog());
    t.diagnostic(`disk use at its peak ${peak} bytes, reserved ${reserved}`);
    assert.ok(Number(reserved) <= 2 * Number(peak), programLog());
    fs.rmSync(path.join(alerts, dump), { recursive: true });

    // The earlier core pattern, as installing the program as the kernel's
    // pattern keeps it (named only now: the first crash writes no second copy).
    fs.writeFileSync(path.join(home, 'agent/.original_core_pattern'), 'core.%p\n', { mode: 0o644 });
    const before = programLog().length;
    assert.strictEqual(await crashOnce(), 0, programLog());
    const second = programLog().slice(before);
    assert.match(second, /A dump for this process group id \(0x[0-9a-f]{16}: "[^"]*"\) was created recently/, second);
    assert.deepStrictEqual(fs.readdirSync(alerts), [], second);
    const passed = path.join(earlier, `core.${pid}`);
    const given = fs.statSync(core).size;
    assert.strictEqual(spawnSync('cmp', ['-s', core, passed]).status, 0,
      `${given} bytes given, ${fs.existsSync(passed) && fs.statSync(passed).size} passed on\n${second}`);
    t.diagnostic(`the second crash's core of ${given} bytes passed on whole`);
  } finally {
    fs.rmSync(core, { force: true });
    fs.rmSync(earlier, { recursive: true, force: true });
    await app.stop();
    await server.stop();
  }
});
