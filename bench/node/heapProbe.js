'use strict';
// Preloaded into the benchmark server by survivors.js (node --require): the
// first SIGUSR2 starts V8's sampling heap profiler, keeping the samples of
// objects a scavenge let live and a mark-compact later freed (what the young
// generation promoted and the old generation then collected) besides those
// still alive; the second stops it and prints one JSON line: the sampled bytes
// by allocating function (with its two callers), and the live objects of a
// heap snapshot taken right then, by kind (node type and constructor name).
const fs = require('node:fs');
const inspector = require('node:inspector');

const session = new inspector.Session();
session.connect();
const post = (method, params = {}) => new Promise((resolve, reject) => {
  session.post(method, params, (error, result) => (error ? reject(error) : resolve(result)));
});

// Sampled bytes by allocation site: the function that allocated, and the
// nearest frame of the agent's harness on its stack, if any (inlining moves
// the frames between, so that they would split one site into many).
function sites(profile) {
  const bytes = new Map();
  const byNode = new Map();
  const frame = (node) => `${node.callFrame.functionName || '(anonymous)'} ${
    node.callFrame.url.replace(/^.*\//, '')}:${node.callFrame.lineNumber + 1}`;
  const walk = (node, agentFrame) => {
    const inAgent = /\/harness\/[^/]*$/.test(node.callFrame.url) ? frame(node) : agentFrame;
    byNode.set(node.id, agentFrame && inAgent !== frame(node) ? `${frame(node)} [in ${inAgent}]` : frame(node));
    for (const child of node.children) walk(child, inAgent);
  };
  walk(profile.head, undefined);
  for (const sample of profile.samples) {
    const key = byNode.get(sample.nodeId);
    bytes.set(key, (bytes.get(key) || 0) + sample.size);
  }
  return Object.fromEntries(bytes);
}

// Live objects by kind from a heap snapshot (which collects first).
async function kinds() {
  const chunks = [];
  const collect = ({ params }) => chunks.push(params.chunk);
  session.on('HeapProfiler.addHeapSnapshotChunk', collect);
  await post('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  session.off('HeapProfiler.addHeapSnapshotChunk', collect);
  const text = chunks.join('');
  const keep = process.env.KESTROVA_BENCH_SNAPSHOT_FILE;
  if (keep) fs.writeFileSync(keep.replace('%p', process.pid), text);
  const snapshot = JSON.parse(text);
  const { node_fields: fields, node_types: [types] } = snapshot.snapshot.meta;
  const [typeAt, nameAt, sizeAt] = ['type', 'name', 'self_size'].map((field) => fields.indexOf(field));
  const found = new Map();
  for (let i = 0; i < snapshot.nodes.length; i += fields.length) {
    const key = `${types[snapshot.nodes[i + typeAt]]} ${snapshot.strings[snapshot.nodes[i + nameAt]].slice(0, 60)}`;
    const entry = found.get(key) || [0, 0];
    entry[0] += 1;
    entry[1] += snapshot.nodes[i + sizeAt];
    found.set(key, entry);
  }
  return Object.fromEntries(found);
}

let sampling = false;
process.on('SIGUSR2', () => {
  (async () => {
    if (!sampling) {
      sampling = true;
      await post('HeapProfiler.enable');
      await post('HeapProfiler.startSampling', { samplingInterval: 128, includeObjectsCollectedByMajorGC: true,
        includeObjectsCollectedByMinorGC: false });
      console.log(JSON.stringify({ probe: 'started' }));
      return;
    }
    // Only the sites summed up stay for the snapshot: the profile itself would be in it.
    const found = sites((await post('HeapProfiler.stopSampling')).profile);
    fs.writeFileSync(process.env.KESTROVA_BENCH_PROBE_FILE, JSON.stringify({ sites: found, kinds: await kinds() }));
    console.log(JSON.stringify({ probe: 'stopped' }));
  })().catch((error) => console.log(JSON.stringify({ probe: 'failed', error: error.message })));
});
