'use strict';
// What the agent's JavaScript part would do for an HTTP server, at its
// smallest: load the add-on file directly, construct NiAgent with an option
// text, initialise it, trace every request of a wrapped http.createServer
// handler as one path with a web-request attachment (the handler's own calls
// as nodes below it, each with the attachment of its kind), carry links in the
// "x-kestrova" request header, and shut down when the process exits. The
// request headers recorded are those the web-request sensor's configuration
// asks to capture (all, or the names listed), decided once per configuration.
// With uem, every request also passes the real-user monitoring sensor in its
// calling order: the context is created, the request handled and its headers
// changed before the handler runs, the response headers reported when the
// response starts, and every body piece sent as the sensor answers it, the
// last one with the response's end: a page whose whole body comes with its
// head keeps the length node sends (corrected by what the injection adds),
// one whose head goes before the end of its body goes as node frames a body
// of unknown length. The sensor is handed only the headers it reads
// (decided once per configuration) and its answer is merged back as
// changes, in a header object of the request's own. A
// request the agent answers itself (a beacon) is answered once its body,
// when the agent needs one, has arrived. Every memoryMillis it hands the
// process's memory figures to the agent (its heap metrics).
const http = require('node:http');

const LINK_HEADER = 'x-kestrova';
const WEB_REQUEST_SENSOR = 'com.halvestro.apm.knowledgesensor.webrequest';

// The request headers the runtime configuration asks to capture: true for
// all, else a list of lower-case names (empty: none). A configured "*" is no
// capture-all switch.
function capturedRequestHeaders(runtimeConfiguration) {
  const entries = runtimeConfiguration?.knowledgeSensorConfigurations?.entries;
  if (!Array.isArray(entries)) return [];
  // A later entry of the sensor replaces an earlier one.
  const entry = entries.filter((candidate) => candidate?.sensorKey === WEB_REQUEST_SENSOR).pop();
  const properties = Array.isArray(entry?.sensorProperties) ? entry.sensorProperties[0] : undefined;
  if (!properties || typeof properties !== 'object') return [];
  if (properties.captureAllRequestHeaders === true) return true;
  const names = Array.isArray(properties.requestHeadersToCapture) ? properties.requestHeadersToCapture : [];
  return [...new Set(names.filter((name) => typeof name === 'string' && name !== '*')
    .map((name) => name.toLowerCase()))];
}

// A request header's value as node's header object gives it, read from the
// raw headers (which node keeps anyway: the header object is made on first
// use): the first value of host, the values joined with ', ' otherwise.
// Requires: name is lower-case.
function rawHeader(rawHeaders, name) {
  let value;
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) {
    const candidate = rawHeaders[i];
    if (candidate.length !== name.length || (candidate.charCodeAt(0) | 0x20) !== name.charCodeAt(0) ||
      candidate.toLowerCase() !== name) continue;
    if (value === undefined) value = rawHeaders[i + 1];
    else if (name === 'host') break;
    else value = `${value}, ${rawHeaders[i + 1]}`;
  }
  return value;
}

// The path and the query of a request URL as split('?') gives them: the query
// ends at a second '?'; undefined without one.
function splitUrl(url) {
  const mark = url.indexOf('?');
  if (mark < 0) return [url, undefined];
  const end = url.indexOf('?', mark + 1);
  return [url.slice(0, mark), end < 0 ? url.slice(mark + 1) : url.slice(mark + 1, end)];
}

// The response headers the sensor reads, from getHeaders' copy (lower-case
// names, values as the application set them), as the native side takes them:
// every value a string or an array of strings. The copy goes as it is when it
// already is that.
function sensorResponseHeaders(headers) {
  // getHeaders' copy has no prototype: its own names are all its names.
  const names = Object.keys(headers);
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    const value = headers[name];
    if (!SENSOR_RESPONSE_HEADERS.has(name) ||
      (typeof value !== 'string' && !(Array.isArray(value) && value.every((item) => typeof item === 'string')))) {
      return convertedHeaderMap(headers);
    }
  }
  return headers;
}

function convertedHeaderMap(headers) {
  const map = {};
  for (const name in headers) {
    const value = headers[name];
    if (value === undefined || !SENSOR_RESPONSE_HEADERS.has(name)) continue;
    map[name] = Array.isArray(value) ? value.map(String) : String(value);
  }
  return map;
}

// The request headers the real-user monitoring sensor reads by name in any
// request, beside those its configuration names: cookies (and its own cookie
// header), the host, the user agent, referers and origins (its own names,
// legacy ones too), its page-context, application, tagging, request-state and
// health-check headers, do-not-track and the conditional headers of cached
// pages. (The encodings a client accepts it reads only for the browser
// agent's file, one of the agent's own requests.)
const SENSOR_REQUEST_HEADERS = ['cookie', 'x-qvrum', 'host', 'user-agent', 'referer', 'x-qvreferer', 'x-qjreferer',
  'origin', 'x-corvaline-origin-url', 'x-qvpc', 'x-qjpc', 'x-corvaline-application', 'x-corvaline',
  'x-corvaline-requeststate', 'x-qvhealthcheck', 'dnt', 'if-modified-since', 'if-none-match', 'if-match', 'if-range',
  'if-unmodified-since'];
// The response headers it reads: the page's type, encoding, length, caching,
// content security policy and cookies, and the markers of an injection or
// health check already done.
const SENSOR_RESPONSE_HEADERS = new Set(['content-type', 'content-encoding', 'content-length', 'transfer-encoding',
  'vary', 'etag', 'last-modified', 'content-security-policy', 'set-cookie', 'x-qvhealthcheck', 'x-qvagentid',
  'x-kestrova-js-injection', 'x-vemor-js-agent', 'x-corvaline-js-agent']);
// The monitor signal name every configuration has, and the browser agent's
// file names where none is configured.
const MONITOR_SIGNAL_NAME = 'corvaLineMonitor';
const AGENT_FILE_NAMES = { jsAgentUrl: 'vemoragentjs', jsAgentDebugUrl: 'vemoragentjsdbg' };

// What the sensor reads of a request under a UEM configuration (the
// configuration's JSON object): the names above with the host, client-address,
// injection-preventing and beacon-capture header names it configures; and the
// texts of the agent's own paths (the monitor signal names, below which
// beacons and the debug page read every header; the browser agent's file
// and bootstrap names), where it is handed every header. Without a
// configuration yet, every header.
function sensorHeaderChoice(uemConfiguration) {
  const global = uemConfiguration?.globalUemConfiguration;
  if (!global || typeof global !== 'object') return { requestNames: null, agentPaths: [] };
  const names = (key) => (Array.isArray(global[key]) ? global[key] : [])
    .filter((name) => typeof name === 'string' && name !== '');
  const requestNames = new Set(SENSOR_REQUEST_HEADERS);
  for (const key of ['hostDetectionHeaders', 'clientIPDetectionHeaders', 'injectionPreventingHeaders',
    'captureBeaconRequestHeaders']) {
    for (const name of names(key)) requestNames.add(name.toLowerCase());
  }
  const text = (key) => (typeof global[key] === 'string' && global[key] !== '' ? [global[key]] : []);
  const agentPaths = [...new Set([...names('beaconUrls'), MONITOR_SIGNAL_NAME, ...text('beaconUrl'),
    ...Object.entries(AGENT_FILE_NAMES).map(([key, name]) => text(key)[0] ?? name),
    ...text('jsAgentBootstrapUri'), ...text('jsAgentDebugBootstrapUri')])];
  return { requestNames, agentPaths };
}

// The request headers handed to the sensor: node's object as it is where the
// sensor may read every header (no configuration yet, a path that may be one
// of the agent's own), else a new object with the headers it reads. node's
// values are already strings (set-cookie an array of them).
function sensorRequestHeaders(choice, headers, path) {
  const { requestNames, agentPaths } = choice;
  if (requestNames === null) return headers;
  for (let i = 0; i < agentPaths.length; i++) if (path.includes(agentPaths[i])) return headers;
  const handed = {};
  for (const name in headers) if (requestNames.has(name)) handed[name] = headers[name];
  return handed;
}

// The request headers the sensor adds, by the names it gives them: their
// lower-case names without making a new string a request.
const SENSOR_SET_NAMES = { 'X-corvaLine-Application': 'x-corvaline-application',
  'X-corvaline-Origin-URL': 'x-corvaline-origin-url', 'X-vemor-Disposition': 'x-vemor-disposition' };
const lowerCaseName = (name) => (Object.hasOwn(SENSOR_SET_NAMES, name) ? SENSOR_SET_NAMES[name] : name.toLowerCase());

// A header value the sensor answered as node's request header object holds
// it: several values joined with ', '.
const requestValue = (value) => (Array.isArray(value) ? value.join(', ') : value);

function sameValue(present, value) {
  if (present === value) return true;
  if (!Array.isArray(present) || !Array.isArray(value) || present.length !== value.length) return false;
  for (let i = 0; i < value.length; i++) if (present[i] !== value[i]) return false;
  return true;
}

// The sensor's request headers (every header it was handed, changed or not,
// and those it added) merged into the request: only what it added or changed
// is written, into a new header object set as the request's. The object the
// request had may already be held by code that ran before the agent (a
// server subclass's emit, an emit wrapper, another instrumentation), which
// must find it as it was.
function mergeRequestHeaders(request, handed, changed) {
  let writes;
  // The handed names the answer still has: fewer than were handed, and the
  // sensor removed one. The answer's own names are read at once: a
  // dictionary's names cost for-in a search of the prototypes and a check of
  // each name.
  let kept = 0;
  const names = Object.keys(changed);
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    const value = changed[name];
    if (Object.hasOwn(handed, name)) {
      kept++;
      if (sameValue(handed[name], value)) continue;
    }
    (writes ??= []).push(lowerCaseName(name), requestValue(value));
  }
  const removed = kept < Object.keys(handed).length;
  if (!removed && writes === undefined) return;
  const present = request.headers;
  const headers = {};
  for (const name in present) {
    if (!removed || !Object.hasOwn(handed, name) || Object.hasOwn(changed, name)) headers[name] = present[name];
  }
  if (writes !== undefined) for (let i = 0; i < writes.length; i += 2) headers[writes[i]] = writes[i + 1];
  request.headers = headers;
}

// The client's address as the socket's remoteAddress gives it, read once a
// connection. node keeps the peer name on the socket when it is first read
// (_peername), and a socket read while its client was there answers the
// address after the client has gone, where one never read answers none: the
// cache is left as node had it, and the address kept here instead.
const clientAddresses = new WeakMap();
function clientAddress(socket) {
  if (!socket) return '';
  let address = clientAddresses.get(socket);
  if (address !== undefined) return address;
  const cached = socket._peername;
  address = socket.remoteAddress;
  if (socket._peername !== cached) socket._peername = cached;
  if (typeof address !== 'string') return '';
  clientAddresses.set(socket, address);
  return address;
}

// Whether a response carries a whole body: statuses whose responses carry
// none (node frames them without one) and HEAD answers do not, and neither
// does a part of one (206, or any answer with a Content-Range), whose bytes a
// client puts together with other parts at their offsets.
function carriesWholeBody(response, state, statusCode) {
  return !state.head && statusCode >= 200 && statusCode !== 204 && statusCode !== 205 && statusCode !== 206 &&
    statusCode !== 304 && !response.hasHeader('content-range');
}

// The sensor's response headers merged into the application's: a cookie of
// the sensor's follows the application's cookies; any other header it names
// is the sensor's to set. A page the agent refused gets no injection markers.
function applyChangedHeaders(response, changed, refused) {
  const names = Object.keys(changed);
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    if (refused && isInjectionMarker(name)) continue;
    if (name.length === 10 && name.toLowerCase() === 'set-cookie') appendField(response, name, changed[name]);
    else response.setHeader(name, changed[name]);
  }
}

// The response headers that tell that a page holds the tag.
const INJECTION_MARKERS = new Set(['x-kestrova-js-injection', 'x-vemor-js-agent', 'x-corvaline-js-agent']);
const isInjectionMarker = (name) => (name.length === 23 || name.length === 16 || name.length === 20) &&
  INJECTION_MARKERS.has(name.toLowerCase());

// appendHeader's effect in a new array: node keeps a value array by reference,
// and appendHeader pushes into it, though it may be the application's own (a
// constant one given on every response, say). The name keeps the spelling it
// was first set with, as appendHeader keeps it.
function appendField(response, name, value) {
  const present = response.getHeader(name);
  if (present === undefined) response.setHeader(name, value);
  else response.setHeader(setName(response, name), [].concat(present, value));
}

// The spelling a header was first set with (the given one when it is not set).
function setName(response, name) {
  const lowerCase = name.toLowerCase();
  const names = response.getRawHeaderNames();
  for (let i = 0; i < names.length; i++) {
    if (names[i].length === name.length && names[i].toLowerCase() === lowerCase) return names[i];
  }
  return name;
}

// The Content-Length the application set: undefined without one, NaN for one
// that is no single decimal count.
function declaredLength(response) {
  const value = response.getHeader('content-length');
  if (value === undefined) return undefined;
  return (typeof value === 'number' || typeof value === 'string') && /^\s*\d+\s*$/.test(value) ? Number(value) : NaN;
}

// The response side of a monitored request: its state lives on the response
// and its methods are shared, not made per request. Only responses with a
// whole body go to the sensor; a sensor call that fails leaves the response as
// the application made it, uninjected, and says so in the agent's log. A length
// that is no count leaves the page uninjected, and then without the
// injection markers the sensor asked for (they tell that the tag is in).
function startUemResponse(response, statusCode) {
  const state = response.kestrovaUem;
  if (state.started) return;
  state.started = true;
  if (!carriesWholeBody(response, state, statusCode)) return;
  const { context } = state;
  let changed;
  let injecting;
  try {
    injecting = context.responseStarted(sensorResponseHeaders(response.getHeaders())) === true;
    changed = context.getChangedResponseHeaders();
  } catch (error) {
    state.log(`UEM: response of ${state.url} left unchanged: ${error.message}`);
    return;
  }
  try {
    // The markers of the sensor's own refusal ("block") are the sensor's to send.
    const refused = injecting && Number.isNaN(declaredLength(response));
    applyChangedHeaders(response, changed, refused);
    state.declared = declaredLength(response);
    state.injecting = injecting && !refused;
  } catch (error) {
    state.injecting = false;
    state.log(`UEM: response of ${state.url} not injected: ${error.message}`);
  }
}

// The framing of an injected page with a length the application set, decided
// at its first piece. Its head is made but not sent: where that piece ends the
// body, the length is corrected by what the injection adds; where more
// follows, the head is made again as node makes one without a length (chunks,
// or for HTTP/1.0 the connection's end), so that each piece goes out as the
// sensor answers it. A head already sent with its length (by a way around
// the agent) leaves the page uninjected.
function framePage(response, state, last) {
  state.framed = true;
  if (state.declared === undefined || response.destroyed || typeof response._header !== 'string') return;
  if (response._headerSent || (!last && !remakeHead(response, undefined, state))) state.injecting = false;
  else if (last) state.resize = true;
}

// node's head made again from the response's headers, its Content-Length
// replaced by length, or left out when length is undefined (node then frames
// the body as it frames one of unknown length: it took the length it made
// the head with as the body's, _contentLength). The response's headers stay
// as the application set them. Where node refuses, the head stays as it was
// (false, and a line in the agent's log).
function remakeHead(response, length, state) {
  const { _header: header, _contentLength: contentLength, chunkedEncoding, _last: last } = response;
  const fields = [];
  const names = response.getRawHeaderNames();
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    if (name.length !== 14 || name.toLowerCase() !== 'content-length') fields.push([name, response.getHeader(name)]);
    else if (length !== undefined) fields.push([name, String(length)]);
  }
  try {
    if (length === undefined) response._contentLength = null;
    response._storeHeader(header.slice(0, header.indexOf('\r\n') + 2), fields);
    return true;
  } catch (error) {
    Object.assign(response, { _header: header, _contentLength: contentLength, chunkedEncoding, _last: last });
    state.log(`UEM: response of ${state.url} not injected: ${error.message}`);
    return false;
  }
}

// Before a piece of the body: the response started for the sensor, and an
// injected page framed at its first piece (last: the piece ends the body).
function beforePiece(response, state, last) {
  startUemResponse(response, response.statusCode);
  if (!state.framed && state.injecting) framePage(response, state, last);
}

// A string chunk's encoding as node reads it.
const textEncoding = (encoding) => (typeof encoding === 'string' && Buffer.isEncoding(encoding) ? encoding : 'utf8');

// The bytes node would send for a chunk.
function chunkBytes(chunk, encoding) {
  if (chunk === undefined || chunk === null) return undefined;
  if (typeof chunk === 'string') return Buffer.from(chunk, textEncoding(encoding));
  return Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk.buffer, chunk.byteOffset, chunk.byteLength);
}

// The sensor reads a string chunk's bytes in one buffer the harness keeps,
// not a new one a piece: it copies what it keeps, and what goes out is its
// answer or the application's own chunk, never these bytes. No encoding
// makes more than three bytes of a string's unit.
const SENSOR_BYTES = 64 * 1024;
let sensorBuffer;
function sensorBytes(chunk, encoding) {
  if (typeof chunk !== 'string' || chunk.length > SENSOR_BYTES / 3) return chunkBytes(chunk, encoding);
  sensorBuffer ??= Buffer.allocUnsafeSlow(SENSOR_BYTES);
  return sensorBuffer.subarray(0, sensorBuffer.write(chunk, 0, textEncoding(encoding)));
}

// How many bytes node sends for a chunk.
function chunkLength(chunk, encoding) {
  if (!chunk) return 0;
  return typeof chunk === 'string' ? Buffer.byteLength(chunk, textEncoding(encoding)) : chunk.byteLength;
}

// Whether node takes the chunk as a piece of the body: it throws for others,
// and for a string with an encoding it does not know (encoding may be the
// callback of write).
const isBodyChunk = (chunk, encoding) => chunk instanceof Uint8Array || (typeof chunk === 'string' &&
  (!encoding || typeof encoding === 'function' || encoding === 'buffer' || Buffer.isEncoding(encoding)));

// The chunk to send: the sensor's answer when it changes the piece, else
// undefined (the application's own arguments go out as they are). The last
// one may come without a chunk.
function injectedChunk(response, chunk, encoding, last) {
  const state = response.kestrovaUem;
  startUemResponse(response, response.statusCode);
  if (!state.injecting) return undefined;
  try {
    return sensorAnswer(state, sensorBytes(chunk, encoding), last);
  } catch (error) {
    return stoppedInjection(state, error, chunkBytes(chunk, encoding));
  }
}

const sensorAnswer = (state, bytes, last) => {
  const answer = state.context.injectJsAgentTag(bytes, last);
  return answer === null ? undefined : answer;
};

// The page goes on as the application writes it (what the sensor held back
// of it stays with the sensor).
function stoppedInjection(state, error, bytes) {
  state.injecting = false;
  state.log(`UEM: injection into ${state.url} stopped: ${error.message}`);
  return bytes || EMPTY;
}

// The tag goes near a page's start: the last piece of a page goes to the
// sensor in two, its first bytes and the rest, so that only the part the
// sensor changes is copied and the rest is sent from the page's own bytes.
// A page that starts as UTF-32 goes whole: the sensor tells it by the first
// bytes of the piece it gives up on.
const FIRST_PIECE = 4096;
const startsAsUtf32 = (bytes) => bytes.length >= 4 && ((bytes[0] === 0xff && bytes[1] === 0xfe &&
  bytes[2] === 0 && bytes[3] === 0) || (bytes[0] === 0 && bytes[1] === 0 && bytes[2] === 0xfe && bytes[3] === 0xff));

// The last chunk: undefined as for injectedChunk, else the bytes to send,
// one Buffer or a list of two.
function injectedLast(response, chunk, encoding) {
  const state = response.kestrovaUem;
  startUemResponse(response, response.statusCode);
  if (!state.injecting) return undefined;
  // A string is judged by its units: counting its bytes may cost as much as writing them.
  const units = typeof chunk === 'string' ? chunk.length : chunk === undefined ? 0 : chunk.byteLength;
  if (units <= FIRST_PIECE) return injectedChunk(response, chunk, encoding, true);
  // These bytes go to node: a string's are a Buffer of its own, not the harness's.
  const bytes = typeof chunk === 'string' ? pageBytes(chunk, textEncoding(encoding)) : chunkBytes(chunk, encoding);
  try {
    if (bytes.length <= FIRST_PIECE || startsAsUtf32(bytes)) return sensorAnswer(state, bytes, true);
    const first = bytes.subarray(0, FIRST_PIECE);
    const rest = bytes.subarray(FIRST_PIECE);
    const head = sensorAnswer(state, first, false);
    const tail = sensorAnswer(state, rest, true);
    if (head === undefined && tail === undefined) return undefined;
    return [head ?? first, tail ?? rest];
  } catch (error) {
    return stoppedInjection(state, error, bytes);
  }
}

// A page string's bytes, carved from a slab as node carves its small
// Buffers from its pool: one allocation serves many pages, and a slab is
// freed with the last of its pages node has sent. The string is written
// into the slab's free space as it is, not measured first (measuring a
// string made of pieces counts its bytes one by one): it went in whole when
// room for another character was left behind it. A page larger than a slab
// takes gets a Buffer of its own.
const SLAB_BYTES = 128 * 1024;
const LARGEST_SLAB_PAGE = SLAB_BYTES / 4;
const LONGEST_CHARACTER = 4;
let slab;
let slabUsed = SLAB_BYTES;
function pageBytes(string, encoding) {
  // No encoding makes fewer bytes than half the string's units.
  if (string.length <= 2 * LARGEST_SLAB_PAGE) {
    for (let fresh = false; ; fresh = true) {
      const free = SLAB_BYTES - slabUsed;
      const room = Math.min(free, LARGEST_SLAB_PAGE + LONGEST_CHARACTER);
      if (room >= LONGEST_CHARACTER) {
        const written = slab.write(string, slabUsed, room, encoding);
        if (written <= room - LONGEST_CHARACTER) {
          const bytes = slab.subarray(slabUsed, slabUsed + written);
          // The next page starts aligned, as in node's pool.
          slabUsed = (slabUsed + written + 7) & ~7;
          return bytes;
        }
        if (room < free || fresh) break;
      }
      slab = Buffer.allocUnsafeSlow(SLAB_BYTES);
      slabUsed = 0;
    }
  }
  return Buffer.from(string, encoding);
}

const sentLength = (bytes) => (Array.isArray(bytes) ? bytes[0].length + bytes[1].length : bytes.length);

// injectedLast's bytes sent with node's end (the callback with it), framed as
// one piece: a chunked body gets them in one chunk, through node's own
// sending of a chunk (its size line, the bytes, the line end), on the
// socket corked until end flushes it. A corked response may hold chunks
// written before (node 22 on keeps them until it uncorks), which must go
// first: it gets the bytes in one Buffer.
const CRLF = Buffer.from('\r\n');
function endWith(response, state, bytes, callback) {
  const { end } = state;
  if (!Array.isArray(bytes)) return end.call(response, bytes, callback);
  if (response.finished || response.destroyed || typeof response._send !== 'function' ||
    (response.chunkedEncoding && response.writableCorked)) {
    return end.call(response, Buffer.concat(bytes), callback);
  }
  if (!response.chunkedEncoding) {
    state.write.call(response, bytes[0]);
    return end.call(response, bytes[1], callback);
  }
  if (response.socket) response.socket.cork();
  response._send(sentLength(bytes).toString(16), 'latin1', null);
  response._send(CRLF, null, null);
  response._send(bytes[0], null, null);
  response._send(bytes[1], null, null);
  response._send(CRLF, null, null);
  return end.call(response, callback);
}

const EMPTY = Buffer.alloc(0);

// writeHead in every form node takes: (status[, message][, headers]) with
// headers as an object, a flat [name, value, ...] array or [name, value]
// pairs. The headers are set on the response first, so the sensor sees
// them; anything node refuses goes to node's own writeHead, which throws as
// it would without the agent. It runs after the application's own wrappers
// of writeHead (they wrap the response's, which is this one), so the agent's
// headers come after the last ones the application sets.
function uemWriteHead(statusCode, reason, obj) {
  const state = this.kestrovaUem;
  const { writeHead } = state;
  const code = statusCode | 0;
  if (state.started || this.headersSent || code < 200 || code > 999) {
    return writeHead.call(this, statusCode, reason, obj);
  }
  const message = typeof reason === 'string' ? reason : undefined;
  const fields = message === undefined ? obj ?? reason : obj;
  if (fields && !setHeaderFields(this, fields)) return writeHead.call(this, statusCode, reason, obj);
  startUemResponse(this, code);
  const ending = state.ending;
  if (ending !== undefined) {
    // The head of a response that end() writes: the whole page is known.
    // node sizes its Content-Length by the last chunk (_contentLength, as
    // node's end sets it before writing the head itself), here by the bytes
    // that will go; a length the application set is corrected as much.
    const { chunk } = ending;
    ending.bytes = injectedLast(this, chunk, ending.encoding);
    ending.done = true;
    const input = chunkLength(chunk, ending.encoding);
    if (ending.bytes === undefined) {
      this._contentLength = input;
    } else {
      const length = sentLength(ending.bytes);
      this._contentLength = length;
      if (state.declared !== undefined) {
        this.setHeader(setName(this, 'content-length'), String(state.declared + length - input));
      }
    }
  }
  return writeHead.call(this, statusCode, message);
}

// Sets writeHead's header fields as node's writeHead would send them
// (repeated names of an array kept); false for a form node refuses.
function setHeaderFields(response, fields) {
  if (!Array.isArray(fields)) {
    const names = Object.keys(fields);
    for (let i = 0; i < names.length; i++) if (names[i]) response.setHeader(names[i], fields[names[i]]);
    return true;
  }
  // Without headers set before, node sends an array's fields as they are.
  const fresh = response.getHeaderNames().length === 0;
  if (fields.length > 0 && Array.isArray(fields[0])) {
    if (!fresh) return false;
    for (let i = 0; i < fields.length; i++) {
      const pair = fields[i];
      if (pair && pair[0]) appendField(response, pair[0], pair[1]);
    }
    return true;
  }
  if (fields.length % 2 !== 0) return false;
  for (let i = 0; i < fields.length; i += 2) {
    if (!fields[i]) continue;
    if (fresh) appendField(response, fields[i], fields[i + 1]);
    else response.setHeader(fields[i], fields[i + 1]);
  }
  return true;
}

// node writes the head when the first piece of the body goes, through the
// response's writeHead: the agent has it written before, so that the
// sensor sees the application's last headers and decides about the piece.
function uemWrite(chunk, encoding, callback) {
  const state = this.kestrovaUem;
  const { write } = state;
  // A chunk node refuses goes to node as it is, which throws as it would without the agent.
  if (!isBodyChunk(chunk, encoding)) return write.call(this, chunk, encoding, callback);
  if (!this.headersSent && !this.destroyed && !this.finished) this._implicitHeader();
  beforePiece(this, state, false);
  const bytes = injectedChunk(this, chunk, encoding, false);
  if (bytes === undefined) return write.call(this, chunk, encoding, callback);
  // node answers for the bytes that go (back-pressure, errors and callbacks as without the agent).
  return write.call(this, bytes, typeof encoding === 'function' ? encoding : callback);
}

// The head goes now: the page is framed first, as for a piece that is not the last.
function uemFlushHeaders() {
  const state = this.kestrovaUem;
  if (!this._header) this._implicitHeader();
  beforePiece(this, state, false);
  return state.flushHeaders.call(this);
}

function uemEnd(chunk, encoding, callback) {
  const state = this.kestrovaUem;
  const { end } = state;
  // end's arguments as node reads them: a falsy chunk is none.
  if (typeof chunk === 'function') {
    callback = chunk;
    chunk = undefined;
    encoding = undefined;
  } else if (typeof encoding === 'function') {
    callback = encoding;
    encoding = undefined;
  }
  if (chunk && !isBodyChunk(chunk, encoding)) return end.call(this, chunk, encoding, callback);
  let ending;
  if (!this.headersSent && !(chunk && this.destroyed)) {
    ending = { chunk: chunk || undefined, encoding, bytes: undefined, done: false };
    state.ending = ending;
    try {
      this._implicitHeader();
    } finally {
      state.ending = undefined;
    }
  }
  if (ending !== undefined && ending.done) {
    return ending.bytes === undefined ? end.call(this, chunk, encoding, callback) :
      endWith(this, state, ending.bytes, callback);
  }
  beforePiece(this, state, true);
  const bytes = injectedLast(this, chunk || undefined, encoding);
  if (bytes === undefined) return end.call(this, chunk, encoding, callback);
  if (state.resize) {
    // The whole page came with end: its head, made before, gets the corrected
    // length (or, where node refuses, the page goes as the application gave it).
    state.resize = false;
    if (!remakeHead(this, state.declared + sentLength(bytes) - chunkLength(chunk, encoding), state)) {
      return end.call(this, chunk, encoding, callback);
    }
  }
  return endWith(this, state, bytes, callback);
}

// Drives one request through the sensor context; answers false when the
// agent answered the request itself. A sensor call that fails leaves the
// request to the application, untouched, with a line in the agent's log.
function monitor(uemSensor, choice, log, request, response, path, serialNo, clientIP) {
  try {
    return monitorRequest(uemSensor, choice, log, request, response, path, serialNo, clientIP);
  } catch (error) {
    log(`UEM: request ${request.url} left to the application: ${error.message}`);
    return !response.headersSent;
  }
}

function monitorRequest(uemSensor, choice, log, request, response, path, serialNo, clientIP) {
  const [url, query = ''] = splitUrl(request.url);
  const { headers } = request;
  const requestData = { scheme: request.socket.encrypted ? 'https' : 'http', host: String(headers.host || ''),
    url, query, method: request.method, clientIP };
  const handed = sensorRequestHeaders(choice, headers, url);
  const context = uemSensor.createUemSensorContext(requestData, handed);
  if (!context) return true;
  response.uemContext = context;
  const result = context.handleRequest(path, serialNo);
  if (!result) return true;
  if (result.isSpecialRequest) {
    // The agent's answer; one it cannot give is a 500 (the request was the agent's).
    const answer = () => {
      try {
        response.statusCode = context.getResponseStatus();
        const changed = context.getChangedResponseHeaders();
        for (const name in changed) response.setHeader(name, changed[name]);
        response.end(context.getResponseBody());
      } catch (error) {
        log(`UEM: agent request ${request.url} failed: ${error.message}`);
        if (response.headersSent) response.destroy();
        else response.writeHead(500).end();
      }
    };
    if (!result.postBodyNeeded) {
      answer();
      return false;
    }
    // The body the agent reads, kept up to one byte past its limit (enough
    // to tell that it is too long); the rest is read and dropped.
    const keep = Number(result.maxPostBodySize) + 1;
    const chunks = [];
    let kept = 0;
    request.on('data', (chunk) => {
      if (kept >= keep) return;
      const piece = chunk.subarray(0, keep - kept);
      chunks.push(piece);
      kept += piece.length;
    });
    request.on('end', () => {
      try {
        context.updateRequestBody(Buffer.concat(chunks));
      } catch (error) {
        log(`UEM: body of agent request ${request.url} refused: ${error.message}`);
      }
      answer();
    });
    request.on('error', () => response.destroy());
    return false;
  }
  // The application sees the request headers as the sensor left them.
  mergeRequestHeaders(request, handed, context.getChangedRequestHeaders());
  // The wrappers are the response's own properties, not node's prototype's:
  // each wraps the method this response has (node's, a subclass's or an
  // earlier wrapper's), and responses the agent does not monitor keep
  // node's. Every monitored response takes the same shapes, so the own
  // properties cost no more than the prototype's would.
  const { writeHead, write, end, flushHeaders } = response;
  response.kestrovaUem = { context, started: false, injecting: false, head: request.method === 'HEAD',
    url: request.url, log, writeHead, write, end, flushHeaders, ending: undefined, declared: undefined,
    framed: false, resize: false };
  response.writeHead = uemWriteHead;
  response.write = uemWrite;
  response.end = uemEnd;
  response.flushHeaders = uemFlushHeaders;
  return true;
}

function start({ addonPath, options, onConfiguration = () => {}, loaderInfo, uem = false, memoryMillis = 1000 } = {}) {
  const addon = require(addonPath);
  let captured = [];
  // What the sensor reads, decided when its configuration comes.
  let sensorHeaders = sensorHeaderChoice(undefined);
  const configure = (text) => {
    const configuration = JSON.parse(text);
    if ('rtc' in configuration) captured = capturedRequestHeaders(configuration.rtc);
    if ('uemConfig' in configuration) sensorHeaders = sensorHeaderChoice(configuration.uemConfig);
    onConfiguration(configuration);
  };
  const agent = new addon.NiAgent(options, addonPath, configure, () => false, loaderInfo);
  agent.initialize({ nodeVersion: process.version, scriptName: process.argv[1] || '', nodeAppName: 'harness' });
  const correlation = agent.correlation;
  const { AttachmentId, AttachmentFieldId: Field, MethodCategory, SensorId } = correlation;
  // The enumerations are large objects: the values a request uses are read once.
  const NODEJS = SensorId.SENSOR_ID_NODEJS;
  const WEBREQUEST = AttachmentId.ATTACHMENT_WEBREQUEST_ID;
  const WEB_REQUEST_CATEGORY = MethodCategory.WebRequest;
  const NO_CATEGORY = MethodCategory.None;
  const METHOD_FIELD = Field.WEBREQUEST_REQUEST_METHOD;
  const URI_FIELD = Field.WEBREQUEST_URI;
  const QUERY_FIELD = Field.WEBREQUEST_QUERY_STRING;
  const HOSTNAME_FIELD = Field.WEBREQUEST_REQUESTED_HOSTNAME;
  const CLIENT_IP_FIELD = Field.WEBREQUEST_CLIENT_IP;
  const HEADERS_FIELD = Field.WEBREQUEST_REQUEST_HEADERS;
  const STATUS_FIELD = Field.WEBREQUEST_RESPONSE_STATUS;
  // startPath and getAttachment answer these shared objects when they have nothing.
  const INVALID_PATH = correlation.cInvalidPath;
  const INVALID_ATTACHMENT = correlation.cInvalidAttachment;
  const method = new addon.MethodId();
  // A line at the warning level of the agent's log.
  const logWarning = (message) => agent.log(5, message);

  const reportMemory = () => {
    const { heapTotal, heapUsed, rss } = process.memoryUsage();
    agent.onPeriodicMemMetrics(heapTotal, heapUsed, rss);
  };
  // Never keeps the process alive.
  const memoryTimer = setInterval(reportMemory, memoryMillis).unref();

  let stopped = false;
  function shutdown() {
    if (stopped) return;
    stopped = true;
    clearInterval(memoryTimer);
    agent.shutdown();
  }
  process.once('exit', shutdown);

  // Sets one field; an attachment that refuses it answers false, which the
  // harness, like the real JavaScript part, ignores. Fields go by handle: for
  // a handful of them a direct reference (beginFastFieldAccess) costs more
  // than it saves (two more calls and the engine's registration of it).
  function fill(attachment, request, clientIP) {
    attachment.setFieldString(METHOD_FIELD, request.method, false);
    const [uri, query] = splitUrl(request.url);
    attachment.setFieldString(URI_FIELD, uri, false);
    if (query !== undefined) attachment.setFieldString(QUERY_FIELD, query, false);
    attachment.setFieldString(HOSTNAME_FIELD, rawHeader(request.rawHeaders, 'host') || '', false);
    attachment.setFieldString(CLIENT_IP_FIELD, clientIP, false);
    if (captured === true) {
      const { headers } = request;
      for (const name in headers) recordHeader(attachment, name, headers[name]);
    } else if (captured.length > 0) {
      const { headers } = request;
      for (let i = 0; i < captured.length; i++) recordHeader(attachment, captured[i], headers[captured[i]]);
    }
  }

  function recordHeader(attachment, name, value) {
    if (value === undefined) return;
    attachment.setFieldKeyValue(HEADERS_FIELD, name, false,
      typeof value === 'string' ? value : String(value), false);
  }

  // The response's end ends the request's node and path, once: when it is
  // sent, or when its connection closes before (a client gone, a long poll
  // never answered). The state lives on the response: no closure per request.
  function finishTraced() {
    // A response that never started has no status the client saw.
    endTraced(this, this.headersSent);
  }

  // Closed before it was sent, the client saw a status only if the headers
  // went out on the connection: a response queued behind others on a
  // connection its client closed never got it (node 24 closes it too).
  function closeTraced() {
    endTraced(this, this._headerSent && this.socket !== null);
  }

  // A request queued behind others on a connection its client has closed
  // (pipelined) ends with its request: its response never got the
  // connection, so it neither finishes nor closes, and the client saw no status.
  function requestClosed() {
    const response = this.kestrovaResponse;
    const { socket } = this;
    if (response.socket === null && (!socket || socket.destroyed)) endTraced(response, false);
  }

  function endTraced(response, withStatus) {
    const { kestrovaPath: path, kestrovaAttachment: attachment } = response;
    if (path === null) return;
    response.kestrovaPath = null;
    try {
      if (attachment !== null && withStatus) attachment.setFieldInteger(STATUS_FIELD, response.statusCode);
      path.methodExit(1);
      path.endPath();
    } catch (error) {
      logWarning(`path of ${response.req ? response.req.url : 'a request'} not ended: ${error.message}`);
    }
  }

  // Outgoing calls of the handler carry the path's link.
  function requestLink() {
    return this.kestrovaPath.createAddSerializeLink(true, NODEJS);
  }

  // A call the handler makes (a database, a queue, another service) is a
  // node of its own below the request's, with the attachment of its kind:
  // fill sets its fields while the call runs; its answers come back.
  function requestCall(kind, fillCall) {
    const path = this.kestrovaPath;
    // The request's own node is serial 1; its calls follow.
    const serial = (this.kestrovaSerial || 1) + 1;
    this.kestrovaSerial = serial;
    const call = path.getAttachment(serial, kind);
    path.methodEnter(serial, method, NO_CATEGORY, false, false);
    const answers = call.valid ? fillCall(call, Field) : undefined;
    path.methodExit(serial);
    return answers;
  }

  // Requests with and without a path, for benchmarks that count what the agent refused.
  const counts = { traced: 0, untraced: 0 };

  // Starts the request's path (its node, attachment and end with the
  // response) and passes it through the sensor; false when the agent
  // answered the request itself.
  function trace(request, response) {
    response.kestrovaPath = null;
    const received = rawHeader(request.rawHeaders, LINK_HEADER);
    const parent = typeof received === 'string' ? correlation.deserializeLinkFromString(received) : null;
    const path = correlation.startPath(NODEJS, parent);
    const clientIP = clientAddress(request.socket);
    if (!path || path === INVALID_PATH) {
      counts.untraced += 1;
      // Real-user monitoring also works for requests that are not traced.
      return !(uem && path) || monitor(agent.uemSensor, sensorHeaders, logWarning, request, response, path, 0,
        clientIP);
    }
    counts.traced += 1;
    const attachment = path.getAttachment(1, WEBREQUEST);
    path.methodEnter(1, method, WEB_REQUEST_CATEGORY, false, false);
    const valid = attachment !== INVALID_ATTACHMENT;
    if (valid) fill(attachment, request, clientIP);
    response.kestrovaPath = path;
    response.kestrovaAttachment = valid ? attachment : null;
    response.on('finish', finishTraced);
    response.on('close', closeTraced);
    // Only a response queued behind another on its connection (no socket
    // yet) may neither finish nor close.
    if (response.socket === null) {
      request.kestrovaResponse = response;
      request.on('close', requestClosed);
    }
    request.kestrovaPath = path;
    request.kestrovaLink = requestLink;
    request.kestrovaCall = requestCall;
    return !uem || monitor(agent.uemSensor, sensorHeaders, logWarning, request, response, path, 1, clientIP);
  }

  // The handler's work runs inside the traced path; the path ends with the
  // response. A failure of the agent's part leaves the request to the
  // handler; the handler's own exceptions stay the application's. A request
  // handed on from one handler to another (a checkContinue listener emitting
  // 'request') is traced once. The third argument goes to the handler as it is.
  function traced(handler) {
    return (request, response, more) => {
      let handOn = true;
      if (response.kestrovaPath === undefined) {
        try {
          handOn = trace(request, response);
        } catch (error) {
          logWarning(`request ${request.url} not traced: ${error.message}`);
        }
      }
      return handOn ? handler(request, response, more) : undefined;
    };
  }

  function createServer(handler) {
    return http.createServer(traced(handler));
  }

  return { addon, agent, correlation, createServer, traced, shutdown, counts, LINK_HEADER };
}

module.exports = { start, LINK_HEADER };
