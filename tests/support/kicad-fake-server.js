'use strict';
// A scripted stand-in for the code host that serves the KiCad SPICE model repository, for the
// host tests of the fetch command: makes a throw-away CA and a certificate for its two host
// names with openssl, listens with TLS on 127.0.0.1 and prints one line
// {"port": N, "caFile": path}. Every request is appended to <dir>/requests.log as one JSON line
// ({host, method, url, headers}). Usage: node kicad-fake-server.js <work dir>

const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const { makeCertificates } = require('../e2e/helpers/tls-site.js');

const LIMIT = 5242880;
const RAW = '/kicad-spice-library/KiCad-Spice-Library/master';
const TREE = '/repos/kicad-spice-library/KiCad-Spice-Library/git/trees/master';

function routes(req, res) {
  const url = req.url.split('?')[0];
  const send = (status, body, headers = {}) => {
    res.writeHead(status, { 'Content-Type': 'text/plain', ...headers });
    res.end(body);
  };
  switch (url) {
    case `${RAW}/Diodes/x.lib`: return send(200, '.model DX D(Is=1e-14)\n');
    case `${RAW}/missing.lib`: return send(404, '404: Not Found');
    case `${RAW}/moved.lib`:
      return send(302, 'moved away', { Location: `https://${req.headers.host}${RAW}/Diodes/x.lib` });
    case `${RAW}/exact.bin`: return send(200, Buffer.alloc(LIMIT, 0x61));
    case `${RAW}/over.bin`: return send(200, Buffer.alloc(LIMIT + 1, 0x61));
    case `${RAW}/over-chunked.bin`: {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      const piece = Buffer.alloc(65536, 0x62);
      let left = LIMIT + 1;
      const pump = () => {
        while (left > 0) {
          const n = Math.min(left, piece.length);
          left -= n;
          if (!res.write(piece.subarray(0, n))) return res.once('drain', pump);
        }
        res.end();
      };
      return pump();
    }
    case `${RAW}/latin1.lib`: return send(200, Buffer.from([0x61, 0xff, 0x62]));
    case `${RAW}/stall.lib`: return undefined; // never answers
    case TREE:
      return send(200, JSON.stringify({ tree: [{ path: 'Diodes/x.lib', type: 'blob', size: 22 }] }),
        { 'Content-Type': 'application/json' });
    default: return send(404, 'no such file');
  }
}

const dir = process.argv[2];
const certs = makeCertificates(dir, ['raw.code.test', 'api.code.test']);
const log = path.join(dir, 'requests.log');
const server = https.createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
  fs.appendFileSync(log, `${JSON.stringify({ host: req.headers.host, method: req.method, url: req.url, headers: req.headers })}\n`);
  routes(req, res);
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port, caFile: certs.caFile })}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
