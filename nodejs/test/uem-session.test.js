'use strict';
// The visit state of real-user monitoring on the wire: the session-state
// cookie of a first and a known visit, blocked and suppressed visits, the
// debug cookie, a request whose headers stay untouched, and the health-check
// headers a monitoring client gets.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { ADDON, startServer, optionText, runFixture, uemScript } = require('./support');
const { scratchDirectory } = require('../../testing/node/scratch');

// "shop" for every URL, "quiet" (no state cookie for first visits) under
// /quiet; version 3 session states; a health-check user agent; debugging for
// the session DEBUGME only.
const UEM = {
  revision: 3,
  globalUemConfiguration: { jsAgentUrl: 'vemoragentjs', sessionStateVersion: 3, sessionStateContainsServerId: false,
    userAgentRules: [{ pattern: 'HealthMonitor', match: 'Starts', healthcheck: true }] },
  uemDebuggingState: { sessionIdFilter: ['DEBUGME'], debugJavaScriptAgentConsole: true },
  applicationConfigurations: [
    { applicationId: 'shop', uemSettings: { rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ICA',
      jsAgentVersion: 10137, cookieAppId: 'shop', domain: 'example.com', healthCheckEnabled: true } },
    { applicationId: 'quiet', uemSettings: { rumEnabled: true, injectionMode: 'Automatic', featureHash: 'ICA',
      jsAgentVersion: 10137, cookieAppId: 'quiet', suppressStateCookie: true } }],
  detectionConfiguration: { detectionRules: [
    { targetServicePattern: 'quiet', filterConfig: { domain: '/quiet', domainMatch: 'Contains', target: 'url' } },
    { targetServicePattern: 'shop', filterConfig: { domain: '/', domainMatch: 'Contains', target: 'url' } }] },
};

const SCRIPT = uemScript(UEM);

const KNOWN = 'qvCookie==3=sn=S=perc=100000=ol=0=mul=1=app:shop=1';
const STATE = /^qvCookie==3=sn=[0-9A-F]{32}=perc=100000=ol=0=mul=1=app:shop=1; Path=\/; Domain=\.example\.com; SameSite=Lax$/;

async function run(server, cases, extra = {}, env = {}) {
  const fixture = await runFixture('uem-session', { KESTROVA_NODE_ADDON: ADDON,
    KESTROVA_OPTIONS: optionText(server.url, extra), CASES: JSON.stringify(cases), ...env });
  assert.strictEqual(fixture.code, 0, fixture.stderr);
  return fixture.result;
}

const stateCookies = (result) => result.cookies.filter((cookie) => cookie.startsWith('qvCookie='));

test('visits get the state cookie only when their state changed', async () => {
  const server = await startServer(SCRIPT);
  try {
    const result = await run(server, {
      first: { path: '/page', args: [] },
      known: { path: '/page', args: ['-b', KNOWN] },
      blocked: { path: '/page', args: ['-H', 'DNT: 1'] },
      quietFirst: { path: '/quiet/page', args: [] },
      quietKnown: { path: '/quiet/page', args: ['-b', 'qvCookie==3=sn=S'] },
      debug: { path: '/page', args: ['-b', 'qvCookie==3=sn=DEBUGME'] },
      healthy: { path: '/page', args: ['-A', 'HealthMonitor/1'] },
      marked: { path: '/marked', args: ['-A', 'HealthMonitor/1'] },
    });
    assert.match(stateCookies(result.first)[0] || '', STATE, JSON.stringify(result.first));
    assert.strictEqual(result.first.cookies.length, 1);
    assert.deepStrictEqual(result.known.cookies, []);
    assert.deepStrictEqual(result.blocked.cookies, []);
    assert.deepStrictEqual(result.quietFirst.cookies, []);
    assert.deepStrictEqual(stateCookies(result.quietKnown),
      ['qvCookie==3=sn=S=perc=100000=ol=0=mul=1=app:quiet=1; Path=/; SameSite=Lax']);
    // The state cookie with the debug options, and the debug cookie itself.
    assert.deepStrictEqual(result.debug.cookies, [
      'qvCookie==3=sn=DEBUGME=perc=100000=ol=0=mul=1=app:shop=1; Path=/; Domain=.example.com; '
        + 'qv_dbg_console=true; SameSite=Lax',
      'qv_dbg_console=true']);

    // The health-check client learns the status and the agent id.
    const [agentId] = result.healthy.agentIds;
    assert.match(agentId || '', /^-?\d+$/);
    assert.deepStrictEqual(result.healthy.health, [`OK|${agentId}`]);
    assert.deepStrictEqual(result.first.health, []);
    // The application's own NO_HTML status stands; the agent id is appended.
    assert.deepStrictEqual(result.marked.health, ['NO_HTML|17']);
    assert.deepStrictEqual(result.marked.agentIds, [`17|${agentId}`]);
    assert.ok(!result.marked.body.includes('vemoragentjs'), result.marked.body);
  } finally {
    await server.stop();
  }
});

test("the application's own state cookie stands alone, and a long URL is injected like a short one", async () => {
  const server = await startServer(SCRIPT);
  try {
    const long = `/page/${'x'.repeat(400)}/%C3%A4%E2%82%AC?q=${'y'.repeat(300)}`;
    const result = await run(server, {
      upstream: { path: '/upstream', args: [] },
      long: { path: long, args: ['-H', 'Referer: http://example.com/\u00e4'] },
    });
    assert.deepStrictEqual(result.upstream.cookies, ['other=1', 'qvCookie=fromApp; Path=/']);
    assert.ok(result.upstream.body.includes('vemoragentjs'), result.upstream.body);
    assert.match(stateCookies(result.long)[0] || '', STATE, JSON.stringify(result.long));
    assert.ok(result.long.body.includes('vemoragentjs'), result.long.body);
  } finally {
    await server.stop();
  }
});

test('with request header changes switched off the application keeps its cookie', async () => {
  const server = await startServer(SCRIPT);
  try {
    const result = await run(server, {
      echo: { path: '/echo', args: ['-b', 'qvCookie==3=sn=S; other=1'] },
      marked: { path: '/marked', args: ['-A', 'HealthMonitor/1'] },
    }, { debugSuppressWebRequestHeaderModificationNative: 'true' }, { APPLICATION_HEALTH: 'INJECTION_OFF|17' });
    assert.ok(result.echo.body.includes('"qvCookie==3=sn=S; other=1"'), result.echo.body);
    assert.deepStrictEqual(stateCookies(result.echo),
      ['qvCookie==3=sn=S=perc=100000=ol=0=mul=1=app:shop=1; Path=/; Domain=.example.com; SameSite=Lax']);
    // An earlier agent's INJECTION_OFF is replaced.
    assert.match(result.marked.health[0] || '', /^OK\|-?\d+$/);
  } finally {
    await server.stop();
  }
});

test('without header changes switched off the application sees the new state', async () => {
  const server = await startServer(SCRIPT);
  try {
    const result = await run(server, { echo: { path: '/echo', args: ['-b', 'qvCookie==3=sn=S; other=1'] } });
    assert.ok(result.echo.body.includes('"qvCookie==3=sn=S=perc=100000=ol=0=mul=1=app:shop=1; other=1"'),
      result.echo.body);
  } finally {
    await server.stop();
  }
});

test("the server's adaptive visit percentage of the application decides its new sessions", async () => {
  const uem = JSON.parse(JSON.stringify(UEM));
  uem.applicationConfigurations[0].applicationMEId = 'APPLICATION-SHOP';
  const script = uemScript(uem);
  script.responses[0].content.configurationResponse.uemVolatileSettings = { revision: '4',
    json: JSON.stringify({ applicationConfigurations: { 'APPLICATION-SHOP': { adaptiveVisitPercentage: 25000 } } }) };
  const server = await startServer(script);
  try {
    const first = { path: '/page', args: [] };
    const result = await run(server, { one: first, two: first, three: first, four: first });
    const cookies = ['one', 'two', 'three', 'four'].map((name) => stateCookies(result[name])[0] || '');
    assert.ok(cookies.every((cookie) => cookie.includes('=perc=25000=')), JSON.stringify(cookies));
    // One session in four passes, standing for four visits; the others are blocked.
    assert.strictEqual(cookies.filter((cookie) => cookie.includes('=ol=0=mul=4=app:shop=1;')).length, 1,
      JSON.stringify(cookies));
    assert.strictEqual(cookies.filter((cookie) => cookie.includes('=ol=1=app:shop=0;')).length, 3,
      JSON.stringify(cookies));
  } finally {
    await server.stop();
  }
});

// Past 64 application states the rest of a client's cookie is ignored; with
// the real-user monitoring debug category on, the line naming the first one
// ignored reads right and the application goes on answering.
test('a cookie with more application states than kept is logged and ignored', async () => {
  const server = await startServer(SCRIPT);
  const storage = scratchDirectory('kestrova-node-uem-states');
  try {
    const states = Array.from({ length: 65 }, (_, i) => `=app:a${i + 1}=1`).join('');
    const result = await run(server, {
      many: { path: '/page', args: ['-b', `qvCookie==3=sn=S=perc=100000=ol=0=mul=1${states}`] },
      after: { path: '/page', args: ['-b', KNOWN] },
    }, { storage, debugRUMNative: 'true' });
    assert.ok(result.many.body.includes('page'), result.many.body);
    assert.deepStrictEqual(result.after.cookies, []);
    const logs = fs.readdirSync(storage, { recursive: true }).map((name) => path.join(storage, name))
      .filter((file) => fs.statSync(file).isFile()).map((file) => fs.readFileSync(file, 'utf8')).join('\n');
    const ignored = logs.split('\n').filter((line) => line.includes('Ignoring app state beyond'));
    assert.ok(ignored.length >= 1, logs.slice(-4000));
    for (const line of ignored) assert.ok(line.endsWith('Session state: Ignoring app state beyond 64 applications: a65'), line);
  } finally {
    await server.stop();
    fs.rmSync(storage, { recursive: true, force: true });
  }
});
