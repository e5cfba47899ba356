'use strict';
// A browser's request headers for a page: with the Host header the client
// adds, sixteen. The session cookie is none of the agent's (a first visit).
const BROWSER_HEADERS = {
  Connection: 'keep-alive',
  'sec-ch-ua': '"Chromium";v="120", "Not?A_Brand";v="8"',
  'sec-ch-ua-mobile': '?0',
  'sec-ch-ua-platform': '"Linux"',
  'Upgrade-Insecure-Requests': '1',
  'User-Agent': 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
  Accept: 'text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8',
  'Sec-Fetch-Site': 'same-origin',
  'Sec-Fetch-Mode': 'navigate',
  'Sec-Fetch-User': '?1',
  'Sec-Fetch-Dest': 'document',
  Referer: 'http://127.0.0.1/start',
  'Accept-Encoding': 'gzip, deflate, br',
  'Accept-Language': 'en-GB,en;q=0.9',
  Cookie: 'cart=3f2a9c; theme=dark; consent=1',
};

module.exports = { BROWSER_HEADERS };
