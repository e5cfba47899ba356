'use strict';
// An application as express builds them, in plain node: a chain of
// middlewares (request id, cookies, query, security headers, an access log in
// memory, a session check), then a router whose page route (/hello, the path
// the benchmark's clients ask) asks the backend
// (KESTROVA_BENCH_BACKEND_PORT) for products over a keep-alive connection and
// renders them into an HTML page of about 20 KB; other paths get a 404.
const http = require('node:http');

const backend = new http.Agent({ keepAlive: true, maxSockets: 64 });
const backendPort = Number(process.env.KESTROVA_BENCH_BACKEND_PORT);
const accessLog = [];
let nextId = 0;

const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

const middlewares = [
  (request, response, next) => {
    request.id = `${process.pid}-${++nextId}`;
    response.setHeader('x-request-id', request.id);
    next();
  },
  (request, response, next) => {
    request.cookies = {};
    for (const part of (request.headers.cookie || '').split(';')) {
      const mark = part.indexOf('=');
      if (mark > 0) request.cookies[part.slice(0, mark).trim()] = decodeURIComponent(part.slice(mark + 1).trim());
    }
    next();
  },
  (request, response, next) => {
    const url = new URL(request.url, 'http://localhost');
    request.path = url.pathname;
    request.query = Object.fromEntries(url.searchParams);
    next();
  },
  (request, response, next) => {
    response.setHeader('x-content-type-options', 'nosniff');
    response.setHeader('x-frame-options', 'SAMEORIGIN');
    response.setHeader('cache-control', 'no-store');
    next();
  },
  (request, response, next) => {
    const started = process.hrtime.bigint();
    response.on('finish', () => {
      accessLog.push(`${request.method} ${request.path} ${response.statusCode} ${process.hrtime.bigint() - started}`);
      if (accessLog.length > 1000) accessLog.splice(0, 500);
    });
    next();
  },
  (request, response, next) => {
    request.user = request.cookies.session ? { name: request.cookies.session } : { name: 'guest' };
    next();
  },
];

function products(callback) {
  http.get({ host: '127.0.0.1', port: backendPort, path: '/products?limit=24', agent: backend }, (answer) => {
    let text = '';
    answer.setEncoding('utf8');
    answer.on('data', (piece) => { text += piece; });
    answer.on('end', () => {
      try {
        callback(null, JSON.parse(text));
      } catch (error) {
        callback(error);
      }
    });
  }).on('error', callback);
}

function render(user, list) {
  const rows = [];
  for (let copy = 0; copy < 4; copy++) {
    for (const product of list) {
      rows.push(`<li class="product" data-id="${product.id}"><h3>${escapeHtml(product.name)}</h3>` +
        `<span class="price">${(product.price / 100).toFixed(2)} EUR</span><span class="stock">${
          product.stock > 0 ? `${product.stock} in stock` : 'sold out'}</span><span>${product.tags.map(escapeHtml)
          .join(', ')}</span></li>`);
    }
  }
  return `<!DOCTYPE html><html><head><title>shop</title><meta charset="utf-8"></head><body><header>Hello, ${
    escapeHtml(user.name)}</header><ul>${rows.join('\n')}</ul></body></html>\n`;
}

const routes = {
  '/hello': (request, response) => products((error, list) => {
    if (error) {
      response.writeHead(502, { 'content-type': 'text/plain' });
      response.end('backend failed\n');
      return;
    }
    const page = render(request.user, list);
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(page);
  }),
};

function handler(request, response) {
  let i = 0;
  const next = () => {
    if (i < middlewares.length) {
      middlewares[i++](request, response, next);
      return;
    }
    const route = routes[request.path];
    if (route) route(request, response);
    else {
      response.statusCode = 404;
      response.end('not found\n');
    }
  };
  next();
}

module.exports = { handler };
