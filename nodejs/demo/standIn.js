'use strict';
// The test monitoring server as the demo runs it, a local stand-in for the
// real one, and how its records read. Run on its own it serves any
// application started with the agent and prints what arrives, after the
// command that starts an application through the preload of the agent home
// named (the build's own, <build>/home, by default):
//   node nodejs/demo/standIn.js <build directory> [agent home]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer, decodeSubPath } = require('../harness/testServer');
const installation = require('../harness/installation');

const USAGE = 'usage: node nodejs/demo/standIn.js <build directory> [agent home]';

// The server's first answer (the agent's initial set-up), as a real server
// gives it: the cluster time; the cluster's runtime information, which names
// the server that takes the agent's paths (no path starts before the agent
// knows one); and the configuration: the real-user monitoring sensor on and
// one application, "shop", for every URL, whose pages get the browser
// agent's script tag. Its answer to the technology loader of a process
// without a host agent (which asks for the process-group settings before the
// agent starts) holds one setting, left at its default, so that the loader
// keeps the process's group in the process's memory, as with a real server.
function setUpScript() {
  const uem = {
    revision: 1,
    globalUemConfiguration: { jsAgentUrl: 'vemoragentjs' },
    applicationConfigurations: [{ applicationId: 'shop', uemSettings: { rumEnabled: true,
      injectionMode: 'Automatic', featureHash: 'ICA', jsAgentVersion: 10137 } }],
    detectionConfiguration: { detectionRules: [{ targetServicePattern: 'shop',
      filterConfig: { domain: '/', domainMatch: 'Contains', target: 'url' } }] },
  };
  const sensors = { knowledgeSensorConfigurations: { entries: [
    { sensorKey: 'com.halvestro.apm.knowledgesensor.java.userexperience', enabled: true, capture: true }] } };
  const runtimeInfo = { revision: '1', entityInfo: [{ entity: 'SERVER', id: 3 }] };
  const setting = (name, value) => ({ name: { value: Buffer.from(name).toString('base64') },
    value: { value: Buffer.from(value).toString('base64') } });
  return { responses: [{
    contentType: 'STANDALONE_AGENT_CONFIG',
    messageType: 'protocols.messages.configuration.StandaloneConfigurationResponse',
    content: { generalProcessAgentProperties: [setting('noForkBeforePtrace', 'false')] },
  }, {
    contentType: 'INITIAL_SETUP', messageType: 'protocols.messages.InitialSetupResponse',
    content: { clusterTimeResponse: { clusterTime: String(Date.now()) }, clusterRuntimeInfoResponse: runtimeInfo,
      configurationResponse: { uemConfiguration: { revision: '1', json: JSON.stringify(uem) },
        runtimeConfiguration: { revision: '1', json: JSON.stringify(sensors) } } },
  }, {
    contentType: 'CLUSTER_RUNTIME_INFO', messageType: 'protocols.messages.shared.ClusterRuntimeInfoResponse',
    content: runtimeInfo,
  }] };
}

// The stand-in server of a build directory, answering as the demo's does.
async function startStandInServer(build) {
  const program = path.join(build, 'testing/kestrova-test-server');
  if (!fs.existsSync(program)) throw new Error(`${program} is missing: build it first (scripts/demo.sh does)`);
  return startServer(program, setUpScript());
}

const text = (field) => (field && field.value ? Buffer.from(field.value, 'base64').toString() : '');

// Agents are known by their ids on the wire (signed in routing headers,
// unsigned in sub-paths): one form for both.
const agentKey = (id) => BigInt.asUintN(32, BigInt(id)).toString();

// The web-request fields of a decoded node text, one line.
function webRequestSummary(decoded) {
  const field = (name) => {
    const match = new RegExp(`${name} \\{[^}]*value: "([^"]*)"`).exec(decoded);
    return match ? match[1] : undefined;
  };
  const status = /responseStatus: (\d+)/.exec(decoded);
  const query = field('queryString');
  return `${field('requestMethod') || '?'} ${field('uri') || '?'}${query ? `?${query}` : ''} -> ` +
    `${status ? status[1] : '?'}`;
}

// One line of what arrived: its kind, its sender, and for a traced request
// its method, URL and status.
function describeRecord(record) {
  const sender = record.header && record.header.senderId !== undefined
    ? ` from agent ${agentKey(record.header.senderId)}` : '';
  if (record.contentType === 'SUB_PATH') {
    const decoded = decodeSubPath(record);
    const what = decoded.includes('webRequest {') ? `: ${webRequestSummary(decoded)}` : '';
    return `SUB_PATH from agent ${agentKey(record.content.agentId)} tag ${record.content.tagId}${what}`;
  }
  return `${record.contentType}${sender}`;
}

// The command that starts an application (app.js) with the agent of the
// home against the server, whatever the directory it is run from; the
// agent's files go to a storage directory of its own.
function applicationCommand(home, url, storage) {
  const preload = shellWord(path.join(home, 'nodejs', 'preload.js'));
  const options = shellWord(`server=${url},tenant=T,tenanttoken=TOKEN,storage=${storage},loglevelcon=none`);
  return `  KESTROVA_OPTIONS=${options} \\\n    node --require ${preload} app.js`;
}

// A text as one word of a POSIX shell (quoted when it needs quotes).
const shellWord = (text) => (/^[\w@%+=:,./-]+$/.test(text) ? text : `'${text.replace(/'/g, "'\\''")}'`);

// Starts the server, says how to point an application's agent at it, and
// prints every record as it arrives until SIGINT or SIGTERM.
async function serve(build, named) {
  const home = installation.homeOf(named || build);
  if (!home) throw new Error(`${named || build} holds no agent home: build it first (scripts/demo.sh does)`);
  const server = await startStandInServer(build);
  const storage = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-'));
  // This node's line missing, the command would start its application untraced: one line says so.
  const problem = installation.lineProblem(home);
  console.log(`The test monitoring server listens at ${server.url}; start the application with\n` +
    `${applicationCommand(home, server.url, storage)}\n` +
    (problem ? `(run by this node it would start untraced: ${problem})\n` : '') +
    `The agent's log goes below ${storage}\nWhat arrives:`);
  let shown = 0;
  const show = () => {
    while (shown < server.records.length) console.log(`  ${describeRecord(server.records[shown++])}`);
  };
  const timer = setInterval(show, 200);
  const stop = async () => {
    clearInterval(timer);
    await server.stop();
    show();
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

if (require.main === module) {
  const args = process.argv.slice(2);
  if (args.length < 1 || args.length > 2 || args.some((arg) => arg.startsWith('-'))) {
    console.error(USAGE);
    process.exitCode = 2;
  } else {
    serve(path.resolve(args[0]), args[1] && path.resolve(args[1])).catch((error) => {
      console.error(error.message);
      process.exitCode = 1;
    });
  }
}

module.exports = { setUpScript, startStandInServer, text, agentKey, webRequestSummary };
