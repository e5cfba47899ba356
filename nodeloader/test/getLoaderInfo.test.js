'use strict';
// The loader add-on in the real node: getLoaderInfo against the real
// technology loader and against stand-ins, and what every call leaves behind.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');

const { scratchDirectory } = require('../../testing/node/scratch');

const addon = require(process.env.KESTROVA_NODELOADER_ADDON);
const loader = fs.realpathSync(process.env.KESTROVA_LOADER);
const stub = fs.realpathSync(process.env.KESTROVA_LOADER_STUB);
const stubWithoutWait = fs.realpathSync(process.env.KESTROVA_LOADER_STUB_NOWAIT);

// A scratch installation: home with a default path file naming an agent library.
function installation() {
  const root = scratchDirectory('kestrova-nodeloader');
  const home = path.join(root, 'home');
  const storage = path.join(root, 'storage');
  fs.mkdirSync(storage, { mode: 0o700 });
  const defaults = path.join(home, 'agent/conf/runtime/default/nodejs');
  fs.mkdirSync(defaults, { recursive: true });
  fs.mkdirSync(path.join(home, 'lib'));
  fs.writeFileSync(path.join(home, 'lib/libagent.so'), '\x7fELF', { mode: 0o755 });
  fs.writeFileSync(path.join(defaults, `binary${process.version}_linux-x86-64`), 'lib/libagent.so\n');
  return { root, home, storage };
}

function useInstallation(where, extra = {}) {
  Object.assign(process.env, {
    QV_HOME: where.home, QV_STORAGE: where.storage, QV_STANDALONE: 'false', QV_LOGLEVEL: 'info',
    QV_LOGLEVELCON: 'none',
  }, extra);
}

const maps = () => fs.readFileSync('/proc/self/maps', 'utf8');
const threads = () => Number(/Threads:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);

// Calls getLoaderInfo and checks that nothing of the loaded library stays.
function call(library, ...args) {
  const before = threads();
  try {
    return addon.getLoaderInfo(library, ...args);
  } finally {
    const mapped = maps();
    for (const file of [loader, stub, stubWithoutWait]) {
      assert.ok(!mapped.includes(file), `${file} is still mapped`);
    }
    assert.strictEqual(threads(), before, 'a thread of the loader is left');
  }
}

test('the real loader answers path, version and wait', () => {
  const where = installation();
  useInstallation(where);
  for (let i = 0; i < 2; i++) {
    const info = call(loader, '', process.version);
    assert.deepStrictEqual(info, {
      path: path.join(where.home, 'lib/libagent.so'),
      version: { major: 1, minor: 153, revision: 228, build: 0, timeStamp: '20180924-162843' },
      waitConsumed: 0,
    });
  }
  // A fourth argument is ignored.
  assert.strictEqual(call(loader, '', process.version, 42).path, path.join(where.home, 'lib/libagent.so'));
});

test('failures are JavaScript exceptions and leave nothing loaded', () => {
  const where = installation();
  useInstallation(where);
  const textFile = path.join(where.root, 'not-a-library.so');
  fs.writeFileSync(textFile, 'just text\n');
  const empty = installation();
  fs.rmSync(path.join(empty.home, 'agent/conf/runtime'), { recursive: true });
  // A loader in a home whose file, or a folder from the home down, others may write.
  const exposed = (name, mode, folderMode) => {
    const file = path.join(where.root, name, 'agent/lib64/libkestrovaloader.so');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.copyFileSync(stub, file);
    fs.chmodSync(file, mode);
    fs.chmodSync(path.join(where.root, name, 'agent'), folderMode);
    return file;
  };
  const writableLoader = exposed('writable', 0o777, 0o755);
  const openFolder = exposed('open', 0o755, 0o777);
  const cases = [
    { name: 'two arguments', args: [loader, ''], error: { name: 'SyntaxError', message: 'NodeJsLoader: Illegal number of arguments' } },
    { name: 'a number as version', args: [loader, '', 20], error: { name: 'TypeError', message: 'NodeJsLoader: Illegal argument types.' } },
    { name: 'a number as path', args: [1, '', ''], error: { name: 'TypeError', message: 'NodeJsLoader: Illegal argument types.' } },
    { name: 'empty path', args: ['', '', ''], error: { name: 'Error', message: 'NodeJsLoader: Invalid path to DSO' } },
    {
      name: 'a text file',
      args: [textFile, '', ''],
      error: (e) => e.message.startsWith(`NodeJsLoader: Failed to load DSO ${textFile}: DSO load failed (20019) - `),
    },
    {
      name: 'a loader others may write',
      args: [writableLoader, '', ''],
      error: { name: 'Error', message: `NodeJsLoader: Failed to load DSO ${writableLoader}: writable by group or others` },
    },
    {
      name: 'a loader in a folder of the home others may write',
      args: [openFolder, '', ''],
      error: { name: 'Error', message: `NodeJsLoader: Failed to load DSO ${openFolder}: folder ` +
        `'${path.join(where.root, 'open/agent')}' writable by group or others` },
    },
    {
      name: 'a loader without getWaitConsumed',
      args: [stubWithoutWait, '', ''],
      error: (e) => e.message.startsWith(`NodeJsLoader: Failed to get symbol getWaitConsumed from ${stubWithoutWait}: `),
    },
    {
      name: 'a loader that finds no agent library',
      env: empty,
      args: [loader, '', process.version],
      error: { name: 'Error', message: 'NodeJsLoader: Failed to get agent path' },
    },
  ];
  for (const c of cases) {
    useInstallation(c.env || where);
    delete process.env.KESTROVA_STUB_CALLED;
    assert.throws(() => call(...c.args), c.error, c.name);
    assert.strictEqual(process.env.KESTROVA_STUB_CALLED, undefined, `${c.name}: getCoreAgentPath ran`);
  }
  for (const file of [writableLoader, openFolder]) assert.ok(!maps().includes(file), `${file} was mapped`);
});

test('wait and build are converted as the record holds them', () => {
  const info = call(stub, '', '');
  assert.strictEqual(info.path, '/opt/stub/libagent.so');
  assert.strictEqual(info.waitConsumed, 7500000);
  assert.strictEqual(info.version.build, 3000000000 - 2 ** 32);
  assert.strictEqual(info.version.timeStamp, '20200101-000000');
});

// The address ranges of writable anonymous mappings that begin with the store's magic.
function storesInMemory() {
  const fd = fs.openSync('/proc/self/mem', 'r');
  const found = [];
  try {
    for (const line of maps().split('\n')) {
      const m = /^([0-9a-f]+)-([0-9a-f]+) rw-p 00000000 00:00 0\s*$/.exec(line);
      if (!m) continue;
      const buffer = Buffer.alloc(8);
      try {
        fs.readSync(fd, buffer, 0, 8, BigInt('0x' + m[1]));
      } catch {
        continue;
      }
      if (buffer.toString('latin1') === 'MAQESTON') found.push(m[1]);
    }
  } finally {
    fs.closeSync(fd);
  }
  return found;
}

async function startServer(script) {
  const scriptFolder = scratchDirectory('kestrova-script');
  const scriptFile = path.join(scriptFolder, 'script.json');
  fs.writeFileSync(scriptFile, JSON.stringify(script));
  const server = spawn(process.env.KESTROVA_TEST_SERVER, ['--script', scriptFile], { stdio: ['ignore', 'pipe', 'ignore'] });
  const lines = [];
  let pending = '';
  const listening = new Promise((resolve) => {
    server.stdout.on('data', (chunk) => {
      pending += chunk;
      let at;
      while ((at = pending.indexOf('\n')) >= 0) {
        const line = JSON.parse(pending.slice(0, at));
        pending = pending.slice(at + 1);
        if (line.listening) resolve(line.listening); else lines.push(line);
      }
    });
  });
  return { server, lines, url: await listening };
}

// A TLS front for the test server, in a process of its own (getLoaderInfo
// blocks this one).
async function startTlsProxy(target, dir) {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', path.join(dir, 'key.pem'),
    '-out', path.join(dir, 'cert.pem'), '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
  { stdio: 'ignore' });
  const source = `
    const https = require('https'); const http = require('http'); const fs = require('fs');
    const target = new URL(${JSON.stringify(target)});
    const server = https.createServer({ key: fs.readFileSync(${JSON.stringify(path.join(dir, 'key.pem'))}),
      cert: fs.readFileSync(${JSON.stringify(path.join(dir, 'cert.pem'))}) }, (req, res) => {
      const forward = http.request({ host: target.hostname, port: target.port, path: req.url, method: req.method,
        headers: req.headers }, (answer) => { res.writeHead(answer.statusCode, answer.headers); answer.pipe(res); });
      req.pipe(forward);
    });
    server.listen(0, '127.0.0.1', () => console.log(server.address().port));`;
  const proxy = spawn(process.execPath, ['-e', source], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve) => proxy.stdout.once('data', (d) => resolve(Number(String(d).trim()))));
  return { proxy, url: `https://127.0.0.1:${port}`, ca: path.join(dir, 'cert.pem') };
}

test('a standalone call over HTTPS stores the group, and the store outlives the loader', async () => {
  const property = (name, value) => ({ name: { value: Buffer.from(name).toString('base64') }, value: { value: Buffer.from(value).toString('base64') } });
  const { server, lines, url } = await startServer({
    responses: [{
      contentType: 'STANDALONE_AGENT_CONFIG',
      messageType: 'protocols.messages.configuration.StandaloneConfigurationResponse',
      content: { generalProcessAgentProperties: [property('a', '1')] },
    }],
  });
  const where = installation();
  const { proxy, url: tlsUrl, ca } = await startTlsProxy(url, where.root);
  try {
    useInstallation(where, { QV_STANDALONE: 'true', QV_CONNECTION_POINT: tlsUrl, QV_CAINFO: ca });
    const storesBefore = storesInMemory().length;
    for (let i = 0; i < 2; i++) {
      assert.strictEqual(call(loader, '', process.version).path, path.join(where.home, 'lib/libagent.so'));
    }
    await new Promise((resolve) => setTimeout(resolve, 1000));  // the server's lines arrive once this thread is free
    assert.strictEqual(lines.filter((l) => JSON.stringify(l).includes('STANDALONE_AGENT_CONFIG')).length >= 2, true,
      JSON.stringify(lines));
    assert.strictEqual(storesInMemory().length, Math.max(storesBefore, 1), 'one store, kept after unloading');
  } finally {
    proxy.kill();
    server.kill();
  }
});
