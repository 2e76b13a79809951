'use strict';
// A small static server for the page's files on 127.0.0.1 (an ephemeral port). Besides the files
// under web/ it serves "/__harness__.html?scripts=a.js,b.js": an empty page that loads the given
// classic scripts in order, so a test can exercise modules before any page shell exists.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { WEB_ROOT } = require('./load-script.js');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.wav': 'audio/wav',
  '.bin': 'application/octet-stream',
  '.otf': 'font/otf'
};

function harness(query) {
  const scripts = (query.get('scripts') || '').split(',').filter(Boolean);
  const tags = scripts
    .filter((s) => /^[A-Za-z0-9_./-]+$/.test(s) && !s.includes('..'))
    .map((s) => `<script src="/${s}"></script>`)
    .join('\n');
  return `<!doctype html>\n<html><head><meta charset="utf-8"><title>harness</title><link rel="icon" href="data:,"></head>\n<body>\n${tags}\n</body></html>\n`;
}

/** Resolves a request path inside web/, or null when it would leave it. */
function resolveInside(urlPath) {
  let rel;
  try {
    rel = decodeURIComponent(urlPath);
  } catch (err) {
    return null;
  }
  if (rel.includes('\0')) return null;
  const full = path.resolve(WEB_ROOT, '.' + path.posix.normalize('/' + rel));
  return full === WEB_ROOT || full.startsWith(WEB_ROOT + path.sep) ? full : null;
}

/**
 * @param {number} [port=0] 0 for an ephemeral port
 * @returns {Promise<{url: string, close: () => Promise<void>}>}
 */
function startStaticServer(port = 0) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405).end();
      return;
    }
    if (url.pathname === '/__harness__.html') {
      res.writeHead(200, { 'content-type': TYPES['.html'], 'cache-control': 'no-store' });
      res.end(harness(url.searchParams));
      return;
    }
    let file = resolveInside(url.pathname);
    if (file && fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    if (!file || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    res.writeHead(200, {
      'content-type': TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream',
      'cache-control': 'no-store'
    });
    if (req.method === 'HEAD') res.end();
    else fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        close: () => new Promise((done) => { server.closeAllConnections(); server.close(() => done()); })
      });
    });
  });
}

module.exports = { startStaticServer };
