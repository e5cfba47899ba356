'use strict';
// Server passwords that make malformed URLs ('/', '?', '#', '@' or ',' in
// them) never reach the agent's log or stderr, at the finest level with
// communication debugging on.
const test = require('../../testing/node/test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const { ADDON, startServer, startApplication } = require('./support');
const { agentLogLines } = require('../harness/agentLog');
const { scratchDirectory } = require('../../testing/node/scratch');

// Password -> the pieces of it no line may hold.
const PASSWORDS = [
  ['Sl/ashPW10', ['ashPW10', 'Sl/']],
  ['qu?ery#PW20', ['ery#PW20', 'qu?']],
  ['at@PW30', ['at@PW30', 'PW30']],
  ['com,maPW40', ['com,maPW40', 'maPW40', 'hal:com']],
];

// The application with the agent preloaded, one request served, stopped: its stderr.
async function runApplication(options) {
  const app = await startApplication('hello-world', { KESTROVA_NODE_ADDON: ADDON, KESTROVA_OPTIONS: options });
  try {
    await new Promise((resolve, reject) => http.get({ host: '127.0.0.1', port: app.first.ports[0] }, (response) => {
      response.resume();
      response.on('end', resolve);
    }).on('error', reject));
  } finally {
    await app.stop();
  }
  return app.stderr();
}

test('malformed server passwords are masked in every log line and on stderr', async () => {
  const server = await startServer();
  try {
    for (const [password, pieces] of PASSWORDS) {
      const storage = scratchDirectory('kestrova-masking');
      try {
        const url = server.url.replace('://', `://hal:${password}@`);
        const stderr = await runApplication(`server=${url},tenant=T,tenanttoken=TOKEN,storage=${storage},` +
          'loglevel=finest,loglevelcon=finest,debugCommunicationNative=true,periodictaskintervalms=200');
        const lines = [...agentLogLines(storage), ...stderr.split('\n')];
        assert.ok(lines.some((line) => line.includes('Server/Collector')), `${password}: ${lines.join('\n')}`);
        const leaks = lines.filter((line) => pieces.some((piece) => line.includes(piece)));
        assert.deepStrictEqual(leaks, [], password);
      } finally {
        fs.rmSync(storage, { recursive: true, force: true });
      }
    }
  } finally {
    await server.stop();
  }
});
