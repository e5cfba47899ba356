'use strict';
// Saturating load for the benchmark server: wrk (Debian's package) with one
// thread per client core and keep-alive connections, or autocannon with
// workers when KESTROVA_BENCH_LOAD=autocannon (npm install in bench/node). A
// load client written in node set the pace itself: the server's main thread
// stayed idle for a fifth to a third of the time.
const { execFile, execFileSync } = require('node:child_process');
const path = require('node:path');

// The number of cores in a taskset list ("4-5", "0,3").
function coreCount(list) {
  return String(list).split(',').reduce((count, part) => {
    const [first, last = first] = part.split('-').map(Number);
    return count + last - first + 1;
  }, 0);
}

function hasWrk() {
  try {
    execFileSync('wrk', ['--version'], { stdio: 'ignore' });
    return true;
  } catch (error) {
    // wrk prints its version and exits with 1.
    return error.status === 1;
  }
}

function loadTool() {
  if (process.env.KESTROVA_BENCH_LOAD === 'autocannon') {
    return { name: 'autocannon', bin: path.join(__dirname, 'node_modules/.bin/autocannon') };
  }
  if (!hasWrk()) throw new Error('install wrk (scripts/install-dependencies.sh) or set KESTROVA_BENCH_LOAD=autocannon');
  return { name: 'wrk', bin: 'wrk' };
}

function run(command, args) {
  return new Promise((resolve, reject) => execFile(command[0], [...command.slice(1), ...args],
    { maxBuffer: 1 << 24 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${command.join(' ')} failed: ${error.message} ${stderr}`));
      else resolve(stdout);
    }));
}

const SHORT_HEADERS = { 'User-Agent': 'bench', Accept: '*/*' };

// GET /hello?x=1 on 127.0.0.1:port for the given seconds from the given cores,
// with the given request headers (else a user agent and accept; the client
// adds Host); resolves to { requests, seconds } as the load tool counted them.
async function load(tool, port, seconds, connections, cores, headers = SHORT_HEADERS) {
  const threads = String(Math.max(1, coreCount(cores)));
  const url = `http://127.0.0.1:${port}/hello?x=1`;
  const command = ['taskset', '-c', String(cores), tool.bin];
  const fields = Object.entries(headers);
  if (tool.name === 'autocannon') {
    const out = JSON.parse(await run(command, ['--json', '--workers', threads, '-c', String(connections),
      '-d', String(seconds), ...fields.flatMap(([name, value]) => ['-H', `${name}=${value}`]), url]));
    return { requests: out.requests.total, seconds: out.duration };
  }
  const out = await run(command, [`-t${threads}`, `-c${connections}`, `-d${seconds}s`,
    ...fields.flatMap(([name, value]) => ['-H', `${name}: ${value}`]), url]);
  const counted = /(\d+) requests in ([\d.]+)(us|ms|s|m)\b/.exec(out);
  if (!counted) throw new Error(`unexpected wrk output: ${out}`);
  const unit = { us: 1e-6, ms: 1e-3, s: 1, m: 60 }[counted[3]];
  const errors = /(Non-2xx.*|Socket errors.*)/.exec(out);
  if (errors) console.error(`wrk: ${errors[1]}`);
  return { requests: Number(counted[1]), seconds: Number(counted[2]) * unit };
}

module.exports = { coreCount, hasWrk, load, loadTool };
