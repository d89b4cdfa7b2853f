// Reference tus server for the upload tests: stores uploads in the folder
// given as first argument, listens on a free loopback port and prints
// "port {n}" once it listens. Ends when its standard input closes, so a
// crashed test never leaves it behind.
'use strict';

const http = require('node:http');
const { Server } = require('@tus/server');
const { FileStore } = require('@tus/file-store');

const directory = process.argv[2];
if (!directory) {
  console.error('usage: node tus_server.js STORE_DIRECTORY');
  process.exit(2);
}

const tus = new Server({ path: '/files', datastore: new FileStore({ directory }) });
const server = http.createServer((req, res) => tus.handle(req, res));
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`port ${server.address().port}\n`);
});

process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
