'use strict';
// What the agent's JavaScript part would do for an HTTP server, at its
// smallest: load the add-on file directly, construct NiAgent with an option
// text, initialise it, trace every request of a wrapped http.createServer
// handler as one path with a web-request attachment, carry links in the
// "x-kestrova" request header, and shut down when the process exits.
const http = require('node:http');

const LINK_HEADER = 'x-kestrova';

function start({ addonPath, options, onConfiguration = () => {}, loaderInfo } = {}) {
  const addon = require(addonPath);
  const agent = new addon.NiAgent(options, addonPath, (text) => onConfiguration(JSON.parse(text)), () => false,
    loaderInfo);
  agent.initialize({ nodeVersion: process.version, scriptName: process.argv[1] || '', nodeAppName: 'harness' });
  const correlation = agent.correlation;
  const { AttachmentId, AttachmentFieldId: Field, MethodCategory, SensorId } = correlation;
  const method = new addon.MethodId();

  let stopped = false;
  function shutdown() {
    if (stopped) return;
    stopped = true;
    agent.shutdown();
  }
  process.once('exit', shutdown);

  // Sets one field; an attachment that refuses it answers false, which the
  // harness, like the real JavaScript part, ignores.
  function fill(attachment, request) {
    // One direct reference for the batch instead of a handle look-up per field.
    attachment.beginFastFieldAccess();
    attachment.setFieldString(Field.WEBREQUEST_REQUEST_METHOD, request.method, false);
    const [uri, query] = request.url.split('?');
    attachment.setFieldString(Field.WEBREQUEST_URI, uri, false);
    if (query !== undefined) attachment.setFieldString(Field.WEBREQUEST_QUERY_STRING, query, false);
    attachment.setFieldString(Field.WEBREQUEST_REQUESTED_HOSTNAME, String(request.headers.host || ''), false);
    attachment.setFieldString(Field.WEBREQUEST_CLIENT_IP, request.socket.remoteAddress || '', false);
    for (const [name, value] of Object.entries(request.headers)) {
      attachment.setFieldKeyValue(Field.WEBREQUEST_REQUEST_HEADERS, name, false, String(value), false);
    }
    attachment.endFastFieldAccess();
  }

  // The handler's work runs inside the traced path; the path ends with the response.
  function traced(handler) {
    return (request, response) => {
      const received = request.headers[LINK_HEADER];
      const parent = typeof received === 'string' ? correlation.deserializeLinkFromString(received) : null;
      const path = correlation.startPath(SensorId.SENSOR_ID_NODEJS, parent);
      if (!path || !path.valid) return handler(request, response);
      const attachment = path.getAttachment(1, AttachmentId.ATTACHMENT_WEBREQUEST_ID);
      path.methodEnter(1, method, MethodCategory.WebRequest, false, false);
      if (attachment.valid) fill(attachment, request);
      response.once('finish', () => {
        if (attachment.valid) attachment.setFieldInteger(Field.WEBREQUEST_RESPONSE_STATUS, response.statusCode);
        path.methodExit(1);
        path.endPath();
      });
      // Outgoing calls of the handler carry the path's link.
      request.kestrovaLink = () => path.createAddSerializeLink(true, SensorId.SENSOR_ID_NODEJS);
      return handler(request, response);
    };
  }

  function createServer(handler) {
    return http.createServer(traced(handler));
  }

  return { addon, agent, correlation, createServer, traced, shutdown, LINK_HEADER };
}

module.exports = { start, LINK_HEADER };
