'use strict';
// Stand-ins for https sites (a search engine, a video player host) on 127.0.0.1: a throw-away
// certificate authority made with openssl, trusted only inside the program's temporary home
// (its NSS database, written with certutil from libnss3-tools), one TLS server whose
// certificate names every stand-in host, and the engine flag that sends those host names to
// it. Nothing here reaches the outside network, and the program itself has no switch for any
// of it: the engine trusts the home's database as it would the user's own.

const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });

// A CA and a server certificate for `hosts` in `dir`; answers the PEM texts.
function makeCertificates(dir, hosts) {
  fs.mkdirSync(dir, { recursive: true });
  const p = (name) => path.join(dir, name);
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-days', '2',
    '-keyout', p('ca.key'), '-out', p('ca.pem'), '-subj', '/CN=Vantrel test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-keyout', p('site.key'),
    '-out', p('site.csr'), '-subj', `/CN=${hosts[0]}`]);
  fs.writeFileSync(p('site.ext'), [
    'basicConstraints=CA:FALSE',
    'keyUsage=digitalSignature,keyEncipherment',
    'extendedKeyUsage=serverAuth',
    `subjectAltName=${hosts.map((h) => `DNS:${h}`).join(',')}`,
  ].join('\n'));
  run('openssl', ['x509', '-req', '-sha256', '-days', '2', '-in', p('site.csr'), '-CA', p('ca.pem'),
    '-CAkey', p('ca.key'), '-CAcreateserial', '-out', p('site.pem'), '-extfile', p('site.ext')]);
  return {
    ca: fs.readFileSync(p('ca.pem'), 'utf8'),
    key: fs.readFileSync(p('site.key'), 'utf8'),
    cert: fs.readFileSync(p('site.pem'), 'utf8'),
    caFile: p('ca.pem'),
  };
}

// Adds the CA to the NSS database under home (made when missing) as trusted for servers.
function trustInHome(home, caFile) {
  const db = path.join(home, '.pki', 'nssdb');
  fs.mkdirSync(db, { recursive: true });
  if (!fs.existsSync(path.join(db, 'cert9.db'))) run('certutil', ['-d', `sql:${db}`, '-N', '--empty-password']);
  run('certutil', ['-d', `sql:${db}`, '-A', '-t', 'C,,', '-n', 'vantrel-test-ca', '-i', caFile]);
}

/**
 * Starts the TLS stand-in. hosts: the host names it answers for; handler(req, res) serves them
 * (req.headers.host tells which). Answers {port, requests, hosts, resolverRules, chromiumFlags,
 * trust(home), close()}; `requests` records {host, method, url, referer} of every request.
 */
async function startTlsSite(workDir, hosts, handler) {
  const certs = makeCertificates(workDir, hosts);
  const requests = [];
  const server = https.createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
    requests.push({ host: String(req.headers.host || ''), method: req.method, url: req.url, referer: req.headers.referer || '' });
    handler(req, res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  // Every stand-in host goes to the server; any other name fails to resolve, so no page of
  // the test can reach a real site.
  const resolverRules = [...hosts.map((h) => `MAP ${h} 127.0.0.1:${port}`), 'MAP * ~NOTFOUND', 'EXCLUDE localhost', 'EXCLUDE 127.0.0.1'].join(', ');
  return {
    port,
    requests,
    hosts,
    resolverRules,
    // The engine reads quoted values of its flag variable whole.
    chromiumFlags: `--host-resolver-rules="${resolverRules}"`,
    trust: (home) => trustInHome(home, certs.caFile),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

module.exports = { startTlsSite, makeCertificates, trustInHome };
