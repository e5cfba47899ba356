'use strict';
// The backend the express-like application asks for its products: a JSON
// list of 24 products for every GET. Prints {"port":N}; ends on SIGTERM.
const http = require('node:http');

const PRODUCTS = JSON.stringify([...Array(24).keys()].map((i) => ({ id: 1000 + i, name: `Product <${i}> & more`,
  price: 1999 + i * 7, stock: i % 5, tags: ['shop', `group-${i % 4}`] })));

const server = http.createServer((request, response) => {
  response.writeHead(200, { 'content-type': 'application/json' });
  response.end(PRODUCTS);
});
server.keepAliveTimeout = 60000;
process.once('SIGTERM', () => server.close(() => process.exit(0)));
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
