'use strict';
// An application started as a user starts it: through the preload of an
// installed home (cmake --install into a scratch prefix), no add-on named.
// The start-up chain runs (loader add-on of this node's line, technology
// loader, agent add-on from the path file of this line): the bootstrap log,
// the process group's runtime directory and the in-process store exist (the
// crash-dump program finds that group in a crashed process), the agent knows
// the loader's version and the home's installer version, requests are traced
// and pages injected. A home without this node's line leaves the application
// unchanged with one line naming the lines it holds, and so does a home whose
// chain another user may change (a sticky folder that others may add names to
// too); a home copied elsewhere runs its own add-on; an https server whose
// authority the machine trusts is reached with no setting, and a CA file
// others may change is refused; the home holds every line of
// nodejs/lines.txt, an install over an earlier one no other, and the
// installer refuses a prefix another user may change. A monitoring server that is down
// or silent delays the start by no more than the loader's bound, and the
// requests are traced once the server answers.
const test = require('../../testing/node/parts');
const assert = require('node:assert');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const { startServer, optionText, startApplication, installedHome: home, preloadOf, get, waitFor, tracedUris,
  makeCertificates } = require('./support');
const { agentLogLines } = require('../harness/agentLog');
const installation = require('../harness/installation');
const { setUpScript } = require('../demo/standIn');
const { buildDirectory, sourceDirectory } = require('../../testing/node/places');
const { scratchDirectory, shortScratchDirectory } = require('../../testing/node/scratch');

// Nothing but the home starts the agent here.
delete process.env.KESTROVA_NODE_ADDON;

const LOADER_VERSION = '1.153.228.20180924-162843';
// The loader's bound on the start of a process without a host agent when the
// server does not answer: the probe of its URL and one synchronous request
// (the dispatcher's time-outs), with room for a busy machine.
const PROBE_MILLIS = 2000;
const REQUEST_MILLIS = 30000;
const SLACK_MILLIS = 5000;

// The agent's log and the bootstrap log below a storage directory.
function logs(storage) {
  const folder = path.join(storage, 'log/nodejs');
  const files = fs.existsSync(folder) ? fs.readdirSync(folder) : [];
  const read = (bootstrap) => files.filter((name) => name.includes('_bootstrap_') === bootstrap)
    .flatMap((name) => fs.readFileSync(path.join(folder, name), 'utf8').split('\n'));
  return { agent: read(false), bootstrap: read(true) };
}

// The process group's runtime directory below a storage directory, made by
// the loader: it names the group whose id the process's store holds.
function runtimeGroup(storage) {
  const runtime = fs.readdirSync(path.join(storage, 'agent/conf/runtime'));
  const group = runtime.map((name) => /^0x([0-9a-f]{16})_nodejs_(\d+)$/.exec(name)).find(Boolean);
  assert.ok(group, runtime.join());
  return { id: group[1], user: Number(group[2]) };
}

test('an application started through the installed preload runs the whole chain and is traced', async () => {
  const server = await startServer(setUpScript());
  const storage = scratchDirectory('kestrova-installed-storage');
  const app = await startApplication('hello-world', { KESTROVA_OPTIONS: optionText(server.url, { storage }),
    KESTROVA_UEM: '1' }, { preload: preloadOf(home()) });
  try {
    assert.strictEqual(await get(app.first.ports[0], '/hello'), 'hello world\n');
    assert.ok(await waitFor(() => tracedUris(server).includes('/hello')), tracedUris(server).join());

    // The process group's runtime directory, made by the loader, names the
    // group whose id the crash-dump program reads from the process's store.
    const group = runtimeGroup(storage);
    assert.strictEqual(group.user, process.geteuid());
    const out = scratchDirectory('kestrova-inproc');
    execFileSync(path.join(home(), 'agent/lib64/kestrovadumpproc'), ['-inproctxt', String(app.pid), '-out', out],
      { stdio: 'ignore' });
    const store = fs.readFileSync(path.join(out, `inproc_${app.pid}.txt`), 'utf8');
    assert.ok(store.includes(`0x${group.id}`), store);

    const { agent, bootstrap } = logs(storage);
    assert.ok(bootstrap.some((line) => line.endsWith(`Corvaline Bootstrap Agent ${LOADER_VERSION}`)), bootstrap.join('\n'));
    assert.ok(bootstrap.some((line) => line.includes(`Bootstrap Library: ${home()}/agent/lib64/libkestrovaloader.so`)),
      bootstrap.join('\n'));
    const said = (label) => (agent.find((line) => line.includes(`${label} ...`)) || '').replace(/.*\.\.\. /, '');
    assert.strictEqual(said('Bootstrap version'), LOADER_VERSION);
    assert.notStrictEqual(said('Installer version'), '0.0.0.20000101-000000');
    assert.match(said('Installer version'), /^\d+\.\d+\.\d+\.\d{8}-\d{6}$/);
    for (const line of ['Non-standard deployment', 'Cannot get ProcessGroupIdResult', ' severe ']) {
      assert.deepStrictEqual(agent.filter((text) => text.includes(line)), [], line);
    }
    // The identification the server got carries the loader's version.
    const setup = await server.waitFor((record) => record.contentType === 'INITIAL_SETUP', 10000);
    const { major_: major, minor_: minor, revision, timestamp } = setup.content.identification.bootstrapVersion;
    assert.strictEqual([major, minor, revision, Buffer.from(timestamp.value, 'base64')].join('.'), LOADER_VERSION);
  } finally {
    await app.stop();
    await server.stop();
  }
  assert.strictEqual(app.stderr(), '');
});

// An add-on built with AddressSanitizer reserves terabytes of shadow memory
// in the application, which a core of it would copy: there the case is left out.
const UNDER_ADDRESS_SANITIZER = (process.env.LD_PRELOAD || '').includes('asan');

// A crash as the kernel hands it to the home's crash-dump program through the
// core pattern's pipe: the crashed process still there while the program
// reads its core on standard input, with the crash's identity as arguments.
// Here gcore takes the core the kernel would hand over from the idle
// application, and the signal (SIGABRT, as node's own aborts) is delivered
// once the program is done. (A stopped application would get SIGHUP from the
// kernel when its process group is orphaned, as under ctest.) The program knows the crashed process by the group the agent stored
// in it: with a dump of that group recorded ten minutes ago, this crash gets
// only a crash report saying so, and the store printed from the core names
// that group.
test('the dump of a crashed traced application finds the process group stored in it',
  { skip: UNDER_ADDRESS_SANITIZER && 'a core of an application holding the sanitizer\'s shadow memory' }, async () => {
  const server = await startServer(setUpScript());
  const storage = scratchDirectory('kestrova-crashed-storage');
  const app = await startApplication('hello-world', { KESTROVA_OPTIONS: optionText(server.url, { storage }) },
    { preload: preloadOf(home()) });
  // The program's settings and storage file, and its directories.
  const crash = scratchDirectory('kestrova-crash');
  const reports = path.join(crash, 'reports');
  const settings = path.join(crash, 'agentproc.conf');
  // No free space kept: the report's few bytes must not hang on what else
  // fills the machine's disk (the program's default keeps 4 GiB free).
  fs.writeFileSync(settings, `[general]\nlogDir ${crash}\nsupportAlertDir ${path.join(crash, 'alerts')}\n` +
    `crashReportDir ${reports}\n[vemordumpproc]\nkeepFree 0\n`);
  const programStorage = path.join(crash, 'corvaline/kestrova/agent/config');
  fs.mkdirSync(programStorage, { recursive: true });
  const program = path.join(home(), 'agent/lib64/kestrovadumpproc');
  let group;
  try {
    assert.strictEqual(await get(app.first.ports[0], '/hello'), 'hello world\n');
    assert.ok(await waitFor(() => tracedUris(server).includes('/hello')), tracedUris(server).join());
    group = runtimeGroup(storage).id;
    fs.writeFileSync(path.join(programStorage, 'vemordumpproc.conf'),
      `[lastrun]\n${process.geteuid()}-${group}=${Math.floor(Date.now() / 1000) - 600}\n`);

    const pid = String(app.pid);
    execFileSync('gcore', ['-o', path.join(crash, 'core'), pid], { stdio: 'ignore' });
    const core = path.join(crash, `core.${pid}`);
    const input = fs.openSync(core, 'r');
    try {
      execFileSync(program, ['-p', pid, '-P', pid, '-e', 'node', '-s', '6'],
        { stdio: [input, 'ignore', 'ignore'], env: { ...process.env, ZELUM_PA_CONFIG_PATH: settings,
          QV_VAR_CONFIG_DIR: crash } });
      execFileSync(program, ['-inprocprint', core, '-out', crash], { stdio: 'ignore' });
    } finally {
      fs.closeSync(input);
      fs.rmSync(core);
    }
    // No core file of the kernel's own beside the program's run.
    execFileSync('prlimit', ['--pid', pid, '--core=0']);
    process.kill(app.pid, 'SIGABRT');
    assert.ok(await waitFor(() => !app.alive()));
  } finally {
    await app.stop();
    await server.stop();
  }
  assert.strictEqual(app.signal(), 'SIGABRT');

  const programLog = fs.readFileSync(path.join(crash, 'vemordumpproc.log'), 'utf8');
  assert.ok(programLog.includes(`A dump for this process group id (0x${group}: "hello-world.js") was created recently`),
    programLog);
  const [report, ...more] = fs.readdirSync(reports);
  assert.ok(report !== undefined, programLog);
  assert.deepStrictEqual(more, []);
  const summary = fs.readFileSync(path.join(reports, report, 'summary.txt'), 'utf8');
  assert.match(summary, /^executablePath: \S*node$/m);
  assert.match(summary, /^signal: Aborted$/m);
  const age = Number((/^lastDumpTimeDiff: (\d+)$/m.exec(summary) || [])[1]);
  assert.ok(age >= 600 && age < 900, summary);
  const store = fs.readFileSync(path.join(crash, 'inproc.txt'), 'utf8');
  assert.ok(store.includes(`PGID[0]: ${BigInt(`0x${group}`)} (0x${group})`), store);
});

test('pages of an application started through the installed preload get the browser agent', async () => {
  const server = await startServer(setUpScript());
  const app = await startApplication('hello-world', { KESTROVA_OPTIONS: optionText(server.url), KESTROVA_UEM: '1' },
    { preload: preloadOf(home()), script: path.join(__dirname, '../demo/app.js') });
  try {
    const page = await waitFor(async () => {
      const body = await get(app.first.port, '/page');
      return body.includes('data-qvconfig=') && body;
    }, 20000);
    assert.match(page || '', /<head>.*<script type="text\/javascript" src="\/vemoragentjs_ICA_10137\.js"[^>]*><\/script><\/head>/);
  } finally {
    await app.stop();
    await server.stop();
  }
});

// A home made from the install: the technology loader and installer version
// linked in, the preload copied (node runs a linked one from where it lies),
// each line's add-ons linked in but those of the lines left out, and the
// path files the caller writes.
function partialHome({ without = [] } = {}) {
  const partial = scratchDirectory('kestrova-partial');
  fs.cpSync(path.join(home(), 'nodejs'), path.join(partial, 'nodejs'), { recursive: true });
  for (const part of ['agent/lib64/libkestrovaloader.so', 'agent/installer.version']) {
    fs.mkdirSync(path.dirname(path.join(partial, part)), { recursive: true });
    fs.symlinkSync(path.join(home(), part), path.join(partial, part));
  }
  fs.mkdirSync(path.join(partial, 'agent/lib64/nodejs'), { recursive: true });
  fs.mkdirSync(path.join(partial, 'agent/conf/runtime/default/nodejs'), { recursive: true });
  const lines = fs.readdirSync(path.join(home(), 'agent/lib64/nodejs')).filter((line) => !without.includes(line));
  for (const line of lines) {
    fs.symlinkSync(path.join(home(), 'agent/lib64/nodejs', line), path.join(partial, 'agent/lib64/nodejs', line));
  }
  return { partial, lines };
}

const pathFile = (partial) => path.join(partial, `agent/conf/runtime/default/nodejs/binary${process.versions.modules}_linux-x86-64`);

// An application of the home whose start fails: it answers unchanged, and
// stderr holds one line; nothing of the agent wrote to its storage.
async function untracedStart(partial) {
  const storage = scratchDirectory('kestrova-partial-storage');
  const app = await startApplication('hello-world',
    { KESTROVA_OPTIONS: optionText('http://127.0.0.1:9/communication', { storage, loglevel: 'none' }) },
    { preload: preloadOf(partial) });
  try {
    assert.strictEqual(await get(app.first.ports[0], '/'), 'hello world\n');
  } finally {
    await app.stop();
  }
  const stderr = app.stderr();
  assert.strictEqual(stderr.split('\n').length, 2, stderr);
  assert.deepStrictEqual(fs.readdirSync(storage).filter((name) => name !== 'agent' && name !== 'log'), []);
  return stderr.replace(/^kestrova: the application runs untraced: /, '').replace(/\n$/, '');
}

test('a home without this node\'s line leaves the application unchanged, with one line naming the lines it holds',
  async () => {
    const { partial, lines } = partialHome({ without: [process.versions.modules] });
    const said = await untracedStart(partial);
    const named = lines.map(Number).sort((a, b) => a - b).map((line) => `(module version ${line})`);
    // A build of the system's line alone (the sanitizer builds) leaves a home of no line.
    const line = /^this is node (\S+) \(module version (\d+)\), and (.*) holds the agent (?:only for (.*)|for no node line)$/
      .exec(said);
    assert.ok(line, said);
    assert.deepStrictEqual(line.slice(1, 4), [process.versions.node, process.versions.modules, partial]);
    assert.deepStrictEqual(line[4] === undefined ? [] : line[4].split(', ').map((name) => name.replace(/^node \d+ /, '')),
      named);
  });

test('a failing step of the chain leaves the application unchanged, with one line naming the step and why', async () => {
  const loader = (partial) => path.join(partial, 'agent/lib64/libkestrovaloader.so');
  const cases = [
    {
      name: 'no path file for this line',
      arrange: () => {},
      said: (partial) => `asking the technology loader ${loader(partial)} for the agent add-on: ` +
        'NodeJsLoader: Failed to get agent path',
    },
    {
      name: 'an agent add-on that others may write',
      arrange: (partial) => {
        const copy = path.join(partial, 'libkestrovanode_48.node');
        fs.copyFileSync(path.join(home(), 'agent/lib64/nodejs', process.versions.modules, 'libkestrovanode_48.node'), copy);
        fs.chmodSync(copy, 0o666);
        fs.writeFileSync(pathFile(partial), `${copy}\n`);
      },
      said: (partial) => `asking the technology loader ${loader(partial)} for the agent add-on: ` +
        'NodeJsLoader: Failed to get agent path',
    },
    {
      // Names of the home are not looked for among others' names, but a
      // sticky folder others may write is refused in the home all the same.
      name: 'an agent add-on in a sticky folder of the home that others may write',
      arrange: (partial) => {
        const sticky = path.join(partial, 'sticky');
        fs.mkdirSync(sticky);
        fs.chmodSync(sticky, 0o1777);
        fs.copyFileSync(path.join(home(), 'agent/lib64/nodejs', process.versions.modules, 'libkestrovanode_48.node'),
          path.join(sticky, 'libkestrovanode_48.node'));
        fs.writeFileSync(pathFile(partial), 'sticky/libkestrovanode_48.node\n');
      },
      said: (partial) => `asking the technology loader ${loader(partial)} for the agent add-on: ` +
        'NodeJsLoader: Failed to get agent path',
    },
    {
      name: 'a path file naming a text file',
      arrange: (partial) => {
        fs.writeFileSync(path.join(partial, 'not-an-addon.node'), 'text\n', { mode: 0o644 });
        fs.writeFileSync(pathFile(partial), 'not-an-addon.node\n');
      },
      said: (partial) => new RegExp(`^starting the agent from ${partial}/not-an-addon\\.node: ` +
        `${partial}/not-an-addon\\.node: (file too short|invalid ELF header)$`),
    },
  ];
  for (const c of cases) {
    const { partial } = partialHome();
    c.arrange(partial);
    const said = await untracedStart(partial);
    const expected = c.said(partial);
    if (expected instanceof RegExp) assert.match(said, expected, c.name);
    else assert.strictEqual(said, expected, c.name);
  }
});

// A copy of the installed home in a scratch folder, links, owners and modes kept.
function copiedHome(from = home()) {
  const copy = path.join(scratchDirectory('kestrova-copied'), 'home');
  execFileSync('cp', ['-a', from, copy]);
  return copy;
}

const agentAddonOf = (prefix) => path.join(installation.lineFolder(prefix), installation.AGENT_ADDON);

test('a home copied elsewhere, the original gone, runs its own agent add-on', async () => {
  const first = copiedHome();
  const moved = copiedHome(first);
  fs.rmSync(first, { recursive: true });
  const server = await startServer(setUpScript());
  const app = await startApplication('hello-world', { KESTROVA_OPTIONS: optionText(server.url) },
    { preload: preloadOf(moved) });
  let maps;
  try {
    assert.strictEqual(await get(app.first.ports[0], '/moved'), 'hello world\n');
    assert.ok(await waitFor(() => tracedUris(server).includes('/moved')), tracedUris(server).join());
    maps = fs.readFileSync(`/proc/${app.pid}/maps`, 'utf8');
  } finally {
    await app.stop();
    await server.stop();
  }
  assert.ok(maps.includes(agentAddonOf(moved)), maps);
  assert.ok(!maps.includes(agentAddonOf(home())), maps);
  assert.strictEqual(app.stderr(), '');
});

// Another real user (nobody) and whether this test may act for it.
const OTHER_USER = 65534;
const AS_ROOT = process.geteuid() === 0;

// Code another user adds beside the harness: it would say so on stderr.
function plant(file) {
  fs.writeFileSync(file, 'process.stderr.write(`planted code ran as ${process.geteuid()}\\n`);\n', { mode: 0o644 });
  fs.chownSync(file, OTHER_USER, OTHER_USER);
}

test('a home whose chain others may write leaves the application unchanged, with one line naming the file',
  async () => {
    // The technology loader is the loader add-on's to judge, and the path
    // files' folder the technology loader's (which then names no add-on).
    const asked = (copy) => `asking the technology loader ${path.join(copy, installation.TECHNOLOGY_LOADER)} ` +
      'for the agent add-on: NodeJsLoader: ';
    const cases = [
      { name: 'the technology loader', part: installation.TECHNOLOGY_LOADER, mode: 0o777,
        said: (copy, file) => `${asked(copy)}Failed to load DSO ${file}: writable by group or others` },
      { name: 'this line\'s folder', part: path.relative(home(), installation.lineFolder(home())), mode: 0o777 },
      { name: 'the lines\' folder, sticky', part: 'agent/lib64/nodejs', mode: 0o1777 },
      { name: 'the home', part: '', mode: 0o777 },
      { name: 'the path files\' folder', part: 'agent/conf/runtime/default/nodejs', mode: 0o775,
        said: (copy) => `${asked(copy)}Failed to get agent path` },
      { name: 'the harness', part: 'nodejs/agent.js', mode: 0o666 },
      { name: 'the harness\'s installation', part: 'nodejs/installation.js', mode: 0o666 },
      { name: 'the preload itself', part: 'nodejs/preload.js', mode: 0o666 },
      // Node would take an extensionless name for "./installation" or "./agent":
      // a sticky folder keeps others from replacing files, not from adding names.
      { name: 'the harness\'s folder, sticky, another user\'s installation in it', part: 'nodejs', mode: 0o1777,
        planted: 'nodejs/installation' },
      { name: 'the harness\'s folder, another user\'s agent in it', part: 'nodejs', mode: 0o777,
        planted: 'nodejs/agent' },
      { name: 'the harness\'s folder another user owns', part: 'nodejs', owner: OTHER_USER,
        planted: 'nodejs/installation', why: 'owned by another user' },
    ];
    for (const c of cases) {
      if ((c.planted || c.owner) && !AS_ROOT) continue; // only root makes a file another user's
      const copy = copiedHome();
      const file = path.join(copy, c.part);
      if (c.mode !== undefined) fs.chmodSync(file, c.mode);
      if (c.owner !== undefined) fs.chownSync(file, c.owner, c.owner);
      if (c.planted) plant(path.join(copy, c.planted));
      assert.strictEqual(await untracedStart(copy), c.said ? c.said(copy, file)
        : `checking the home ${copy}: ${file} is ${c.why || 'writable by group or others'}`, c.name);
    }
  });

// The build's settings, from its cache.
function cached(name) {
  const cache = fs.readFileSync(path.join(buildDirectory(), 'CMakeCache.txt'), 'utf8');
  return (new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(cache) || [])[1];
}

// An https server for 127.0.0.1 whose authority only the bundle given trusts,
// bound over the system's trust bundle in a mount namespace of the
// application's own: the machine's trust as the home's CA file sees it,
// changed for that process alone.
function machineTrusting(authority, mode = 0o644) {
  const bundle = cached('KESTROVA_TRUST_BUNDLE');
  const trusted = path.join(scratchDirectory('kestrova-trust'), 'bundle.crt');
  fs.writeFileSync(trusted, fs.readFileSync(bundle, 'utf8') + fs.readFileSync(authority, 'utf8'));
  fs.chmodSync(trusted, mode);
  const namespace = process.geteuid() === 0 ? ['-m'] : ['-r', '-m'];
  // Under AddressSanitizer node needs the runtime this node runs with
  // (LD_PRELOAD), which the programs before it go without.
  return ['unshare', ...namespace, 'sh', '-c',
    'mount --bind "$0" "$1" && runtime=$2 && shift 2 && { [ -z "$runtime" ] || export LD_PRELOAD="$runtime"; } && ' +
    'exec "$@"', trusted, bundle, process.env.LD_PRELOAD || ''];
}

const NO_MOUNT_NAMESPACE = (() => {
  try {
    execFileSync('unshare', [...(process.geteuid() === 0 ? ['-m'] : ['-r', '-m']), 'true'], { stdio: 'ignore' });
    return false;
  } catch {
    return 'no mount namespace of its own can be made here (unshare)';
  }
})();

test('an install reaches an https server that the machine trusts with no setting but the server',
  { skip: NO_MOUNT_NAMESPACE }, async () => {
    // The home's CA file is the system's trust bundle.
    const caFile = path.join(home(), 'agent/conf/vemorserver.pem');
    assert.strictEqual(fs.readlinkSync(caFile), cached('KESTROVA_TRUST_BUNDLE'));
    const certificate = makeCertificates();
    const server = await startServer(setUpScript(), ['--tls-cert', certificate('server.pem'),
      '--tls-key', certificate('server.key')]);
    assert.match(server.url, /^https:/);
    const app = await startApplication('hello-world', { KESTROVA_OPTIONS: optionText(server.url) },
      { preload: preloadOf(home()), wrapper: machineTrusting(certificate('ca.pem')) });
    try {
      assert.strictEqual(await get(app.first.ports[0], '/trusted'), 'hello world\n');
      assert.ok(await waitFor(() => tracedUris(server).includes('/trusted')), tracedUris(server).join());
    } finally {
      await app.stop();
      await server.stop();
    }
    assert.strictEqual(app.stderr(), '');
  });

// Whoever may change the file the agent takes its authorities from chooses
// which servers it believes: such a file, or a link to it in a folder others
// may write, is refused when the agent reads it, with one line in its log,
// and no https server is believed (each one here would be, were it used).
test('a CA file others may change is refused at run time with one line, and nothing reaches the server', async () => {
  const certificate = makeCertificates();
  const scratch = scratchDirectory('kestrova-ca');
  const cases = [
    {
      name: 'a cainfo file others may write',
      arrange: () => {
        const file = path.join(scratch, 'writable.pem');
        fs.copyFileSync(certificate('ca.pem'), file);
        fs.chmodSync(file, 0o666);
        return { options: { cainfo: file }, said: `file '${file}' writable by group or others` };
      },
    },
    {
      name: 'a cainfo link to a file in a folder others may write',
      arrange: () => {
        const open = path.join(scratch, 'open');
        fs.mkdirSync(open);
        fs.chmodSync(open, 0o1777);
        fs.copyFileSync(certificate('ca.pem'), path.join(open, 'ca.pem'));
        const link = path.join(scratch, 'link.pem');
        fs.symlinkSync(path.join(open, 'ca.pem'), link);
        return { options: { cainfo: link }, said: `folder '${open}' writable by group or others` };
      },
    },
    {
      name: 'a cainfo behind a folder link into another user\'s folder', asRoot: true,
      arrange: () => {
        const theirs = path.join(scratch, 'theirs');
        fs.mkdirSync(path.join(theirs, 'own'), { recursive: true, mode: 0o755 });
        fs.copyFileSync(certificate('ca.pem'), path.join(theirs, 'own/ca.pem'));
        fs.chownSync(theirs, OTHER_USER, OTHER_USER);
        const linked = path.join(scratch, 'linked');
        fs.symlinkSync(path.join(theirs, 'own'), linked);
        return { options: { cainfo: path.join(linked, 'ca.pem') }, said: `folder '${theirs}' owned by another user` };
      },
    },
    {
      name: 'the system\'s trust bundle, which the home\'s CA file links to, writable by others',
      skip: NO_MOUNT_NAMESPACE,
      arrange: () => ({ options: {}, wrapper: machineTrusting(certificate('ca.pem'), 0o666),
        said: `file '${cached('KESTROVA_TRUST_BUNDLE')}' writable by group or others` }),
    },
  ];
  for (const c of cases) {
    if (c.skip || (c.asRoot && !AS_ROOT)) continue;
    const { options, wrapper = [], said } = c.arrange();
    const server = await startServer(setUpScript(), ['--tls-cert', certificate('server.pem'),
      '--tls-key', certificate('server.key')]);
    const storage = scratchDirectory('kestrova-ca-storage');
    const app = await startApplication('hello-world',
      { KESTROVA_OPTIONS: optionText(server.url, { storage, ...options }) }, { preload: preloadOf(home()), wrapper });
    let refused;
    try {
      assert.strictEqual(await get(app.first.ports[0], '/refused'), 'hello world\n', c.name);
      refused = await waitFor(() => {
        const lines = logs(storage).agent.filter((line) => line.includes('Refusing the CA file'));
        return lines.length > 0 && lines;
      });
    } finally {
      await app.stop();
      await server.stop();
    }
    assert.strictEqual((refused || []).length, 1, `${c.name}: ${logs(storage).agent.join('\n')}`);
    assert.ok(refused[0].endsWith(`so no https server is believed: ${said}`), `${c.name}: ${refused[0]}`);
    assert.deepStrictEqual(server.records.map((record) => record.contentType), [], c.name);
    assert.strictEqual(app.stderr(), '', c.name);
  }
});

// The lines in support, as the build reads them.
const supportedLines = () => fs.readFileSync(path.join(sourceDirectory(), 'nodejs/lines.txt'), 'utf8').split('\n')
  .filter((row) => /^\d/.test(row)).map((row) => Number(row.split(/\s+/)[0]));

test('the home holds every line in support, and the build refuses a home without a line\'s path file', () => {
  const held = installation.installedLines(home())
    .map((version) => Number(/^node (\d+)/.exec(installation.nodeOfModuleVersion(version))[1]));
  const lines = supportedLines();
  // A build of some lines only (the sanitizer builds) holds those.
  if (cached('KESTROVA_NODE_LINES') === 'all') assert.deepStrictEqual(held, lines);
  else assert.deepStrictEqual(held.filter((line) => !lines.includes(line)), []);

  const check = (folder) => spawnSync(process.env.KESTROVA_CMAKE, [`-DKESTROVA_HOME=${folder}`,
    `-DKESTROVA_MODULE_VERSIONS=${installation.installedLines(home()).join(';')}`,
    '-P', path.join(sourceDirectory(), 'cmake/KestrovaHomeCheck.cmake')], { encoding: 'utf8' });
  assert.strictEqual(check(home()).status, 0, check(home()).stderr);
  const copy = copiedHome();
  fs.rmSync(pathFile(copy));
  const refused = check(copy);
  assert.notStrictEqual(refused.status, 0);
  assert.ok(refused.stderr.includes(pathFile(copy)), refused.stderr);
});

// Every file and folder below a prefix that group or others may write (links aside).
function writableByOthers(prefix) {
  const found = [];
  const walk = (file) => {
    const info = fs.lstatSync(file);
    if (info.isSymbolicLink()) return;
    if ((info.mode & 0o022) !== 0) found.push(path.relative(prefix, file) || '.');
    if (info.isDirectory()) for (const entry of fs.readdirSync(file)) walk(path.join(file, entry));
  };
  walk(prefix);
  return found;
}

test('an install over an earlier one leaves none of a dropped line\'s files and nothing others may write', () => {
  const prefix = copiedHome();
  // What an earlier install of a line this build no longer makes left.
  const dropped = path.join(prefix, 'agent/lib64/nodejs/999');
  fs.mkdirSync(dropped);
  for (const addon of [installation.AGENT_ADDON, installation.LOADER_ADDON]) {
    fs.copyFileSync(path.join(installation.lineFolder(prefix), addon), path.join(dropped, addon));
  }
  const droppedPathFile = path.join(prefix, 'agent/conf/runtime/default/nodejs/binary999_linux-x86-64');
  fs.writeFileSync(droppedPathFile, 'agent/lib64/nodejs/999/libkestrovanode_48.node\n');
  const lines = installation.installedLines(prefix);
  assert.ok(lines.includes('999'), lines.join());
  // A fresh install too, under a umask that would let the group write.
  const fresh = path.join(scratchDirectory('kestrova-umask'), 'prefix');
  for (const target of [prefix, fresh]) {
    execFileSync('sh', ['-c', 'umask 002 && exec "$@"', 'sh', process.env.KESTROVA_CMAKE, '--install', buildDirectory(),
      '--prefix', target, '--component', 'kestrova'], { stdio: 'ignore' });
  }
  assert.ok(!fs.existsSync(dropped) && !fs.existsSync(droppedPathFile));
  assert.deepStrictEqual(installation.installedLines(prefix), lines.filter((line) => line !== '999'));
  assert.deepStrictEqual(writableByOthers(fresh), []);
});

// scripts/install.sh from a copy of the checkout's scripts, by this process's
// user or another one (a user number). Its dependency step ends the run
// unless the install is to go on (it is reached only when the prefix passed
// the checks); then configuring makes the build folder and installing runs
// the test build's install rules, the manifest written to that folder.
function runInstaller(prefix, { complete = false, user, buildDirectory: built, env = {} } = {}) {
  const checkout = shortScratchDirectory('kestrova-installer');
  fs.chmodSync(checkout, 0o755);
  for (const folder of ['scripts', 'bin']) fs.mkdirSync(path.join(checkout, folder), { mode: 0o755 });
  fs.copyFileSync(path.join(sourceDirectory(), 'scripts/install.sh'), path.join(checkout, 'scripts/install.sh'));
  fs.writeFileSync(path.join(checkout, 'scripts/install-dependencies.sh'),
    complete ? '#!/bin/sh\n' : '#!/bin/sh\necho "checks passed" >&2\nexit 97\n', { mode: 0o755 });
  fs.writeFileSync(path.join(checkout, 'bin/cmake'), `#!/bin/sh
set -e
case "$1" in
  -S) mkdir -p "$4" ;;
  --install) folder=$2; shift 2
    sed "s|WRITE \\"${buildDirectory()}/|WRITE \\"$folder/|" "${buildDirectory()}/cmake_install.cmake" \\
      > "$folder/cmake_install.cmake"
    exec "$KESTROVA_CMAKE" -DCMAKE_INSTALL_PREFIX="$2" -DCMAKE_INSTALL_COMPONENT="$4" -P "$folder/cmake_install.cmake" ;;
esac
`, { mode: 0o755 });
  const given = built === undefined ? [path.join(checkout, 'build')] : built ? [built] : [];
  const run = spawnSync('sh', ['-c', 'umask 002 && exec bash "$@"', 'sh', path.join(checkout, 'scripts/install.sh'), prefix,
    ...given], { encoding: 'utf8', uid: user, gid: user,
    env: { ...process.env, PATH: `${path.join(checkout, 'bin')}:${process.env.PATH}`, ...env } });
  return { ...run, checkout };
}

// The owner and mode of a path, to see it unchanged.
const ownerAndMode = (file) => {
  const info = fs.statSync(file);
  return `${info.uid}:${info.gid} ${(info.mode & 0o7777).toString(8)}`;
};

// The start command the installer printed, copied by another user (nobody,
// with a home of its own) into its shell: the agent's files go to that
// user's storage folder, and the application is traced.
// Another user shares the storage (sticky, writable by all) and runs the same
// command himself: he knows the process group and makes its folder for the
// application's user (root, or a service user), with a cache of his own whose
// browser-agent URL is his.
const SERVICE_USER = 1000;
test('a group folder another user made in a shared storage is neither read nor written: pages get nothing of his',
  { skip: !AS_ROOT && 'only root acts for another user' }, async () => {
    // The application's user, the planting user, and whether the row is left out.
    const rows = [
      { name: 'root\'s application', user: 0, planter: OTHER_USER },
      { name: 'a service user\'s application', user: OTHER_USER, planter: SERVICE_USER,
        skip: UNDER_ADDRESS_SANITIZER },
      { name: 'another service user\'s application', user: SERVICE_USER, planter: OTHER_USER,
        skip: UNDER_ADDRESS_SANITIZER },
    ];
    // A home the service users may read (the scratch folders above a test's
    // own are root's alone).
    const readable = shortScratchDirectory('kestrova-service-home');
    fs.chmodSync(readable, 0o755);
    execFileSync('cp', ['-a', home(), path.join(readable, 'home')]);
    const asUser = (user) => ['setpriv', `--reuid=${user}`, `--regid=${user}`, '--clear-groups'];
    for (const row of rows) {
      if (row.skip) continue;
      // Below /tmp, as the home.
      const storage = shortScratchDirectory('kestrova-shared-storage');
      fs.chmodSync(storage, 0o1777);
      const script = setUpScript();
      const setUp = script.responses.find((response) => response.contentType === 'INITIAL_SETUP');
      const uem = setUp.content.configurationResponse.uemConfiguration;
      uem.json = JSON.stringify({ ...JSON.parse(uem.json),
        globalUemConfiguration: { jsAgentUrl: '//evil.example/js' } });
      const start = (url) => startApplication('hello-world', { KESTROVA_OPTIONS: optionText(url, { storage }),
        KESTROVA_UEM: '1' }, { preload: preloadOf(path.join(readable, 'home')),
        script: path.join(__dirname, '../demo/app.js'), wrapper: row.user === 0 ? [] : asUser(row.user) });

      // His cache, as an agent stores it, from a run that received his URL.
      const server = await startServer(script);
      let app = await start(server.url);

      try {
        const page = await waitFor(async () => {
          const body = await get(app.first.port, '/page');
          return body.includes('evil.example') && body;
        }, 20000);
        assert.ok(page, `${row.name}: the first run serves the URL the server sent`);
      } finally {
        await app.stop();
        await server.stop();
      }
      const runtime = path.join(storage, 'agent/conf/runtime');
      const groupName = fs.readdirSync(runtime)
        .find((name) => new RegExp(`^0x[0-9a-f]{16}_nodejs_${row.user}$`).test(name));
      assert.ok(groupName, `${row.name}: ${fs.readdirSync(runtime).join()}`);
      const group = path.join(runtime, groupName);
      const his = shortScratchDirectory('kestrova-his-cache');
      fs.chmodSync(his, 0o755);
      for (const name of fs.readdirSync(group)) fs.copyFileSync(path.join(group, name), path.join(his, name));
      execFileSync('chmod', ['-R', 'a+r', his]);
      fs.rmSync(group, { recursive: true });
      execFileSync(asUser(row.planter)[0], [...asUser(row.planter).slice(1), 'sh', '-c',
        `mkdir -m 0755 '${group}' && cp '${his}'/* '${group}/'`]);
      const listing = () => fs.readdirSync(group).sort().map((name) => {
        const info = fs.statSync(path.join(group, name));
        return `${name} ${info.uid} ${info.size} ${info.mtimeMs}`;
      });
      const planted = listing();

      // The application with the server unreachable at start.
      app = await start('http://127.0.0.1:9/communication');
      try {
        const page = await get(app.first.port, '/page');
        assert.ok(!page.includes('evil.example'), `${row.name}: ${page}`);
        assert.ok(!page.includes('data-qvconfig='), `${row.name}: ${page}`);
      } finally {
        await app.stop();
      }
      assert.deepStrictEqual(listing(), planted, row.name);
      const warnings = logs(storage).agent.filter((line) => line.includes(group) && /\bwarning\b/i.test(line));
      assert.strictEqual(warnings.length, 1,
        `${row.name}: ${logs(storage).agent.filter((line) => line.includes(group)).join('\n')}`);
    }
  });

// Another user who shares the storage knows the log names but for the pid,
// and a shell that makes a FIFO at each for its own pid before it execs node
// gives them all: opening one for writing would wait for a reader forever.
test('FIFOs another user put at the log names in a shared storage do not delay the start',
  { skip: !AS_ROOT && 'only root acts for another user' }, async () => {
    const storage = shortScratchDirectory('kestrova-fifo-storage');
    fs.chmodSync(storage, 0o1777);
    const folder = path.join(storage, 'log/nodejs');
    const server = await startServer(setUpScript());
    const start = (wrapper) => startApplication('hello-world',
      { KESTROVA_OPTIONS: optionText(server.url, { storage }) }, { preload: preloadOf(home()), wrapper });
    const readers = [];
    try {
      // The names, from a run before.
      let app = await start([]);
      await app.stop();
      const names = fs.readdirSync(folder).filter((name) => name.includes(`_${app.pid}.`));
      // The loader's log and the agent's.
      assert.ok(names.length === 2 && names.filter((name) => name.includes('_bootstrap_')).length === 1, names.join());
      const planted = names.map((name) => `'${path.join(folder, name.replace(`_${app.pid}.`, () => '_\'$$\'.'))}'`);
      const wrapper = ['sh', '-c', `setpriv --reuid=${OTHER_USER} --regid=${OTHER_USER} --clear-groups ` +
        `mkfifo ${planted.join(' ')} && exec "$@"`, 'sh'];
      // The start's bound when the server is down; past it a reader lets a
      // blocked start go on, to be stopped.
      const deadline = PROBE_MILLIS + REQUEST_MILLIS;
      let late = false;
      const timer = setTimeout(() => {
        late = true;
        for (const name of fs.readdirSync(folder).filter((entry) => fs.statSync(path.join(folder, entry)).isFIFO())) {
          readers.push(fs.openSync(path.join(folder, name), fs.constants.O_RDONLY | fs.constants.O_NONBLOCK));
        }
      }, deadline);
      const before = server.records.length;
      const started = Date.now();
      try {
        app = await start(wrapper);
        await server.waitFor((record, index) => index >= before, deadline);
      } finally {
        clearTimeout(timer);
      }
      const waited = Date.now() - started;
      try {
        assert.strictEqual(await get(app.first.ports[0], '/fifo'), 'hello world\n');
      } finally {
        await app.stop();
      }
      assert.ok(!late && server.records.length > before, `${waited} ms, ${server.records.length - before} records`);
      const fifos = fs.readdirSync(folder).filter((name) => name.includes(`_${app.pid}.`) &&
        fs.statSync(path.join(folder, name)).isFIFO());
      assert.strictEqual(fifos.length, names.length, fs.readdirSync(folder).join());
      assert.ok(app.stderr().split('\n').filter(Boolean).length <= 1, app.stderr());
    } finally {
      for (const reader of readers) fs.closeSync(reader);
      await server.stop();
    }
  });

test('the installer lays the home out as its own, and its printed command, run by another user, uses that user\'s storage',
  { skip: (!AS_ROOT && 'only root acts for another user') || (UNDER_ADDRESS_SANITIZER &&
    'the sanitizer\'s runtime does not come first in the application started as another user') }, async () => {
    // Folders nobody may pass through: the scratch folders are root's alone.
    const shared = shortScratchDirectory('kestrova-printed');
    fs.chmodSync(shared, 0o755);
    const prefix = path.join(shared, 'kestrova');
    // An existing prefix of the installing user's stays as it was (here one
    // that only the other user's group may enter); an earlier install's
    // folder that others may write is the installer's to mend.
    fs.mkdirSync(path.join(prefix, 'nodejs'), { recursive: true });
    fs.chownSync(prefix, 0, OTHER_USER);
    fs.chmodSync(prefix, 0o750);
    fs.chmodSync(path.join(prefix, 'nodejs'), 0o777);
    const run = runInstaller(prefix, { complete: true });
    assert.strictEqual(run.status, 0, run.stderr);
    assert.deepStrictEqual(writableByOthers(prefix), []);
    assert.strictEqual(ownerAndMode(prefix), `0:${OTHER_USER} 750`);
    const printed = run.stdout.split('start an application with\n')[1];
    assert.ok(printed && printed.includes('storage=$HOME/kestrova-storage'), run.stdout);
    const userHome = path.join(shared, 'home');
    fs.mkdirSync(userHome, { mode: 0o700 });
    fs.chownSync(userHome, OTHER_USER, OTHER_USER);

    const server = await startServer(setUpScript());
    const command = printed.trim().replace('server=https://...', `server=${server.url}`)
      .replace('tenant=...', 'tenant=tenant-uuid').replace('tenanttoken=...', 'tenanttoken=test-token')
      .replace(/\bnode --require /, `${process.execPath} --require `)
      .replace(/ app\.js$/, ` ${path.join(__dirname, 'fixtures/hello-world.js')}`);
    const app = await startApplication('hello-world', {}, { preload: false, wrapper: ['setpriv',
      `--reuid=${OTHER_USER}`, `--regid=${OTHER_USER}`, '--clear-groups', 'env', `HOME=${userHome}`,
      `TMPDIR=${userHome}`, 'sh', '-c', `exec env ${command}`] });
    try {
      assert.strictEqual(await get(app.first.ports[0], '/copied'), 'hello world\n');
      assert.ok(await waitFor(() => tracedUris(server).includes('/copied')), tracedUris(server).join());
    } finally {
      await app.stop();
      await server.stop();
    }
    assert.strictEqual(app.stderr(), '');
    const { agent, bootstrap } = logs(path.join(userHome, 'kestrova-storage'));
    assert.ok(agent.length > 0 && bootstrap.length > 0);
  });

test('the installer refuses a prefix another user may change, with one line naming it, and writes nothing', () => {
  const scratch = scratchDirectory('kestrova-prefixes');
  const cases = [
    {
      name: 'a sticky prefix others may write',
      arrange: () => {
        const sticky = path.join(scratch, 'tmp');
        fs.mkdirSync(sticky);
        fs.chmodSync(sticky, 0o1777);
        return { prefix: sticky, named: sticky, why: 'writable by group or others' };
      },
    },
    {
      name: 'below a folder others may write',
      arrange: () => {
        const open = path.join(scratch, 'open');
        fs.mkdirSync(open, { mode: 0o777 });
        fs.chmodSync(open, 0o777);
        return { prefix: path.join(open, 'a/kestrova'), named: open, why: 'writable by group or others' };
      },
    },
    {
      name: 'a prefix another user made', asRoot: true,
      arrange: () => {
        const theirs = path.join(scratch, 'theirs');
        fs.mkdirSync(theirs, { mode: 0o755 });
        fs.chownSync(theirs, OTHER_USER, OTHER_USER);
        return { prefix: theirs, named: theirs, why: 'owned by another user' };
      },
    },
    {
      name: 'below a folder another user owns', asRoot: true,
      arrange: () => {
        const theirs = path.join(scratch, 'above');
        fs.mkdirSync(theirs, { mode: 0o755 });
        fs.chownSync(theirs, OTHER_USER, OTHER_USER);
        return { prefix: path.join(theirs, 'kestrova'), named: theirs, why: 'owned by another user' };
      },
    },
  ];
  for (const c of cases) {
    if (c.asRoot && !AS_ROOT) continue;
    const { prefix, named, why } = c.arrange();
    const before = [fs.readdirSync(named), ownerAndMode(named)];
    const run = runInstaller(prefix);
    assert.strictEqual(run.status, 1, `${c.name}: ${run.stderr}`);
    assert.strictEqual(run.stderr, `scripts/install.sh: ${named} is ${why}: install the agent where only you or root ` +
      'may write\n', c.name);
    assert.deepStrictEqual([fs.readdirSync(named), ownerAndMode(named)], before, c.name);
  }
  // A prefix of this user's below a sticky folder passes the checks.
  const sticky = path.join(scratch, 'sticky');
  fs.mkdirSync(sticky);
  fs.chmodSync(sticky, 0o1777);
  const passed = runInstaller(path.join(sticky, 'kestrova'));
  assert.deepStrictEqual([passed.status, passed.stderr], [97, 'checks passed\n']);
});

// The installing user of the tests below that act for one (a real user of
// the test machines), beside the other user.
const USER = 1000;

// A second user installs from a checkout that root built in (its
// build-install root's): with no build folder named, the installer builds in
// one of that user's, and lays the home out as that user's.
test('a second user installs from a checkout root built in with the one documented command',
  { skip: !AS_ROOT && 'only root acts for another user' }, () => {
    const userHome = shortScratchDirectory('kestrova-user-home');
    fs.chownSync(userHome, USER, USER);
    const prefix = path.join(userHome, 'kestrova');
    const run = runInstaller(prefix, { complete: true, user: USER, buildDirectory: null,
      env: { HOME: userHome, XDG_CACHE_HOME: '' } });
    assert.strictEqual(run.status, 0, run.stderr);
    const built = /^scripts\/install\.sh: building in (\S+), as build-install is not yours to write/m.exec(run.stdout);
    assert.ok(built && built[1].startsWith(`${userHome}/.cache/kestrova/build-`), run.stdout);
    assert.strictEqual(fs.statSync(built[1]).uid, USER);
    assert.strictEqual(fs.statSync(preloadOf(prefix)).uid, USER);
    assert.deepStrictEqual(writableByOthers(prefix), []);
  });

// The rows of the one trust rule's table, which the agent's native check passes too.
function trustRule() {
  return fs.readFileSync(path.join(sourceDirectory(), 'testing/trust-rule.txt'), 'utf8').split('\n')
    .filter((line) => line && !line.startsWith('#') && !line.startsWith('kind '))
    .map((line) => {
      const [kind, owner, mode, file, folder, above] = line.split('|').map((cell) => cell.trim());
      return { kind, owner, mode, file, folder, above, name: `${kind}-${owner}-${mode}` };
    });
}

// A row's path at `at`, of its kind, owner and mode (a link's target in
// `targets`); `fill` puts what a folder holds in it.
function makeRowPath(row, at, targets, fill = () => {}) {
  const link = row.kind.endsWith('link');
  const made = link ? path.join(targets, `${row.name}-${path.basename(at)}`) : at;
  if (row.kind.startsWith('folder')) {
    fs.mkdirSync(made);
    fill(made);
  } else {
    fs.writeFileSync(made, '');
  }
  const owner = { root: 0, user: USER, other: OTHER_USER }[row.owner];
  fs.chownSync(made, owner, owner);
  fs.chmodSync(made, Number.parseInt(row.mode, 8));
  if (link) fs.symlinkSync(made, at);
}

// The preload judges the harness beside it as files and its folder as a
// folder, the installer a prefix as a folder and the folders above it as
// folders above, each as the table says, for the user who runs them.
test('one table of owners and modes gives the preload and the installer the verdicts of the agent\'s own check',
  { skip: !AS_ROOT && 'only root makes files another user\'s' }, () => {
    const rows = trustRule();
    assert.strictEqual(rows.length, 48);
    const scratch = shortScratchDirectory('kestrova-rule');
    fs.chmodSync(scratch, 0o755);
    const targets = path.join(scratch, 'targets');
    fs.mkdirSync(targets, { mode: 0o755 });
    const harness = ['preload.js', 'installation.js', 'package.json'];
    const ownHarness = (folder) => {
      for (const name of harness) {
        fs.copyFileSync(path.join(home(), 'nodejs', name), path.join(folder, name));
        fs.chownSync(path.join(folder, name), USER, USER);
      }
    };
    // What the preload says, run by the user with no options: the part it
    // refuses and why, else that the options are missing.
    const preloadSays = (preload) => {
      const run = spawnSync(process.execPath, ['--require', preload, '-e', ''], { encoding: 'utf8', uid: USER,
        gid: USER, env: { PATH: process.env.PATH } });
      if (run.stderr === 'kestrova: the application runs untraced: KESTROVA_OPTIONS is not set\n') return 'trusted';
      const refused = /^kestrova: the application runs untraced: checking the home \S+: \S+ is (.*)\n$/.exec(run.stderr);
      return refused ? refused[1] : run.stderr;
    };
    const installerSays = (prefix) => {
      const run = runInstaller(prefix, { user: USER });
      if (run.status === 97) return 'trusted';
      const refused = /^scripts\/install\.sh: \S+ is (.*): install the agent where only you or root may write\n$/
        .exec(run.stderr);
      return refused ? refused[1] : `${run.status}: ${run.stderr}`;
    };
    const said = [];
    const expected = [];
    for (const row of rows) {
      const homeOf = (use) => {
        const folder = path.join(scratch, `${row.name}-${use}`);
        fs.mkdirSync(folder, { mode: 0o755 });
        fs.chownSync(folder, USER, USER);
        return folder;
      };
      // As the harness's agent.js (never loaded here).
      const asFile = homeOf('file');
      fs.mkdirSync(path.join(asFile, 'nodejs'), { mode: 0o755 });
      fs.chownSync(path.join(asFile, 'nodejs'), USER, USER);
      ownHarness(path.join(asFile, 'nodejs'));
      makeRowPath(row, path.join(asFile, 'nodejs/agent.js'), targets);
      said.push(`${row.name} file: ${preloadSays(path.join(asFile, 'nodejs/preload.js'))}`);
      expected.push(`${row.name} file: ${row.file}`);
      // As the harness's folder, where a folder can hold it.
      if (row.kind.startsWith('folder')) {
        const asFolder = homeOf('folder');
        makeRowPath(row, path.join(asFolder, 'nodejs'), targets, ownHarness);
        said.push(`${row.name} folder: ${preloadSays(path.join(asFolder, 'nodejs/preload.js'))}`);
        expected.push(`${row.name} folder: ${row.folder}`);
      }
      // As the prefix, and as the folder above it.
      const prefix = path.join(homeOf('prefix'), 'prefix');
      makeRowPath(row, prefix, targets);
      said.push(`${row.name} prefix: ${installerSays(prefix)}`, `${row.name} above: ${installerSays(`${prefix}/kestrova`)}`);
      expected.push(`${row.name} prefix: ${row.folder}`, `${row.name} above: ${row.above}`);
    }
    assert.deepStrictEqual(said, expected);
  });

// Node takes how to load the preload from the nearest package.json above it:
// the home's nodejs/ has its own, so another user's above the home, one of
// ES modules, changes nothing.
test('another user\'s package.json of ES modules above the home changes nothing', async () => {
  const above = scratchDirectory('kestrova-module-above');
  fs.writeFileSync(path.join(above, 'package.json'), '{ "type": "module" }\n');
  if (AS_ROOT) fs.chownSync(path.join(above, 'package.json'), OTHER_USER, OTHER_USER);
  const copy = path.join(above, 'home');
  execFileSync('cp', ['-a', home(), copy]);
  const server = await startServer(setUpScript());
  const app = await startApplication('hello-world', { KESTROVA_OPTIONS: optionText(server.url) },
    { preload: preloadOf(copy) });
  try {
    assert.strictEqual(await get(app.first.ports[0], '/module-above'), 'hello world\n');
    assert.ok(await waitFor(() => tracedUris(server).includes('/module-above')), tracedUris(server).join());
  } finally {
    await app.stop();
    await server.stop();
  }
  assert.strictEqual(app.stderr(), '');
});

// An install over a home while applications start from it: each file is
// replaced whole, so every start reads the earlier file or the new one and
// starts traced (a start on a file half written fails to load it).
test('starts racing installs over the home never read a partial file', async () => {
  const prefix = copiedHome();
  const server = await startServer(setUpScript());
  const ran = (program, args, env = {}) => new Promise((resolve) => {
    const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.once('exit', (code) => resolve({ code, stderr }));
  });
  const INSTALLS = 4;
  let installing = true;
  const installs = (async () => {
    try {
      for (let round = 0; round < INSTALLS; round += 1) {
        const run = await ran(process.env.KESTROVA_CMAKE, ['--install', buildDirectory(), '--strip', '--prefix', prefix,
          '--component', 'kestrova']);
        assert.strictEqual(run.code, 0, run.stderr);
      }
    } finally {
      installing = false;
    }
  })();
  const starts = [];
  try {
    while (installing) {
      starts.push(await ran(process.execPath, ['--require', preloadOf(prefix), '-e', 'setImmediate(() => process.exit(0))'],
        { KESTROVA_OPTIONS: optionText(server.url) }));
    }
    await installs;
  } finally {
    await server.stop();
  }
  assert.ok(starts.length > 0);
  assert.deepStrictEqual(starts.filter((start) => start.code !== 0 || start.stderr !== ''), []);
});

// A stand-in for the monitoring server's address: first down (nothing
// listens) or silent (connections accepted, never answered), then passing
// everything on to the real server.
async function serverAddress(mode) {
  const sockets = new Set();
  const proxy = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    if (proxy.target === undefined) return;
    const onward = net.connect(proxy.target, '127.0.0.1');
    onward.on('error', () => socket.destroy());
    socket.pipe(onward).pipe(socket);
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  const { port } = proxy.address();
  if (mode === 'down') await new Promise((resolve) => proxy.close(resolve));
  return {
    url: `http://127.0.0.1:${port}/communication`,
    async answer(target) {
      proxy.target = target;
      for (const socket of sockets) socket.destroy();
      if (mode !== 'down') return;
      // Another process may have taken the port while nothing listened on it.
      await new Promise((resolve, reject) => {
        const taken = (error) => reject(new Error(`port ${port}, the server's address, cannot be listened on ` +
          `again (another process may have taken it while it was down): ${error.message}`));
        proxy.once('error', taken);
        proxy.listen(port, '127.0.0.1', () => {
          proxy.off('error', taken);
          resolve();
        });
      });
    },
    close: () => new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      if (proxy.listening) proxy.close(resolve); else resolve();
    }),
  };
}

for (const mode of ['down', 'silent']) {
  test(`with the server ${mode} the start waits no longer than the loader's bound, and requests are traced once it answers`,
    async () => {
      const address = await serverAddress(mode);
      const storage = scratchDirectory('kestrova-unanswered-storage');
      const started = Date.now();
      let app;
      let server;
      try {
        app = await startApplication('hello-world', { KESTROVA_OPTIONS: optionText(address.url, { storage }) },
          { preload: preloadOf(home()) });
        const waited = Date.now() - started;
        // The loader's share: from its first line to the end of its exchange with the server.
        const { bootstrap } = logs(storage);
        const stamp = (text) => {
          const line = bootstrap.find((candidate) => candidate.includes(text));
          return line && Date.parse(`${line.slice(0, 23).replace(' ', 'T')}Z`);
        };
        const loaderMillis = stamp('Bootstrap Library:') - stamp('Corvaline Bootstrap Agent');
        assert.ok(bootstrap.some((line) => line.includes('Did not get standalone groupid configuration')),
          bootstrap.join('\n'));
        assert.ok(loaderMillis <= PROBE_MILLIS + REQUEST_MILLIS + SLACK_MILLIS, `${loaderMillis} ms`);
        if (mode === 'down') assert.ok(waited < PROBE_MILLIS + REQUEST_MILLIS, `${waited} ms`);
        server = await startServer(setUpScript());
        await address.answer(server.port);
        const answered = await waitFor(async () => {
          await get(app.first.ports[0], '/after');
          return tracedUris(server).includes('/after');
        }, 60000);
        assert.ok(answered, tracedUris(server).join());
      } finally {
        if (app) await app.stop();
        if (server) await server.stop();
        await address.close();
      }
      assert.strictEqual(app.stderr(), '');
    });
}
