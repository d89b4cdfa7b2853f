// A scriptable SSH server speaking just enough raw SFTP to play the cases that
// a real sshd cannot: refusals, silences, odd limits and broken replies.
//
//   node server.js <host-key file> <user> <password> <scenario> [port]
//
// Prints "listening <port>" once ready; runs until killed.
'use strict';
const fs = require('fs');
const { Server } = require('ssh2');

const [hostKeyFile, user, password, scenario, portText] = process.argv.slice(2);

const FXP = { INIT: 1, VERSION: 2, OPEN: 3, CLOSE: 4, WRITE: 6, REMOVE: 13, REALPATH: 16,
              STATUS: 101, HANDLE: 102, NAME: 104, EXTENDED: 200, EXTENDED_REPLY: 201 };

function u32(n) { const b = Buffer.alloc(4); b.writeUInt32BE(n >>> 0); return b; }
function u64(n) { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); return b; }
function str(s) { const b = Buffer.from(s); return Buffer.concat([u32(b.length), b]); }
function packet(type, ...parts) {
  const body = Buffer.concat([Buffer.from([type]), ...parts]);
  return Buffer.concat([u32(body.length), body]);
}
const status = (id, code, message) => packet(FXP.STATUS, u32(id), u32(code), str(message), str(''));

// Extensions offered in VERSION, and the limits reply, per scenario.
const limits = {
  'limits-32768': [32768, 0, 0, 0],
  'limits-zero': [0, 0, 0, 0],
  'limits-one-handle': [0, 0, 0, 1],
};
function versionReply() {
  const parts = [u32(3)];
  if (scenario in limits) parts.push(str('limits@openssh.com'), str('1'));
  if (scenario === 'limits-not-one') parts.push(str('limits@openssh.com'), str('2'));
  return packet(FXP.VERSION, ...parts);
}

function serveSftp(channel) {
  let pending = Buffer.alloc(0);
  const files = new Map();
  // Answers every request but never reopens the window that the client's
  // data has used up.
  if (scenario === 'window-never-reopens') channel._client._protocol.channelWindowAdjust = () => {};
  channel.on('data', (data) => {
    pending = Buffer.concat([pending, data]);
    while (pending.length >= 4) {
      const length = pending.readUInt32BE(0);
      if (pending.length < 4 + length) return;
      const body = pending.subarray(4, 4 + length);
      pending = pending.subarray(4 + length);
      answer(body);
    }
  });

  function answer(body) {
    const type = body[0];
    if (type === FXP.INIT) {
      if (scenario === 'truncated-version') {
        // Announces 100 bytes, sends 5, then ends the channel.
        channel.write(Buffer.concat([u32(100), Buffer.from([FXP.VERSION]), u32(3)]));
        channel.close();
        return;
      }
      if (scenario === 'huge-length') {
        channel.write(Buffer.concat([u32(0xffffffff), Buffer.from([FXP.VERSION])]));
        return;
      }
      channel.write(versionReply());
      return;
    }
    const id = body.readUInt32BE(1);
    const rest = body.subarray(5);
    switch (type) {
      case FXP.EXTENDED:
        channel.write(packet(FXP.EXTENDED_REPLY, u32(id), ...limits[scenario].map(u64)));
        return;
      case FXP.OPEN: {
        if (scenario === 'open-wrong-reply') {
          channel.write(packet(FXP.NAME, u32(id), u32(0)));
          return;
        }
        if (scenario === 'open-short-status') {
          channel.write(packet(FXP.STATUS, u32(id), Buffer.from([0, 0])));
          return;
        }
        const path = rest.subarray(4, 4 + rest.readUInt32BE(0)).toString();
        const handle = `h${files.size}`;
        files.set(handle, path);
        channel.write(packet(FXP.HANDLE, u32(id), str(handle)));
        return;
      }
      case FXP.WRITE:
        if (scenario === 'silent-write') return;
        if (scenario === 'drop-during-write') return channel.close();
        if (scenario === 'full-disk') return channel.write(status(id, 4, 'No space left on device'));
        // The client must keep to the packet length it was given (the length
        // field counts what follows it).
        if (scenario === 'limits-32768' && body.length > 32768) {
          channel.write(status(id, 4, `packet length ${body.length}`));
          return;
        }
        channel.write(status(id, 0, 'Success'));
        return;
      case FXP.CLOSE:
        channel.write(status(id, 0, 'Success'));
        return;
      case FXP.REALPATH: {
        if (scenario === 'empty-realpath') {
          channel.write(packet(FXP.NAME, u32(id), u32(0)));
          return;
        }
        const path = rest.subarray(4, 4 + rest.readUInt32BE(0)).toString();
        channel.write(packet(FXP.NAME, u32(id), u32(1), str(`/upload/${path}`), str(''), u32(0)));
        return;
      }
      case FXP.REMOVE:
        channel.write(status(id, 2, 'No such file'));
        return;
      default:
        channel.write(status(id, 8, 'Operation unsupported'));
    }
  }
}

const config = { hostKeys: [fs.readFileSync(hostKeyFile)] };
// A server stuck on a cipher that the client does not offer.
if (scenario === 'cbc-only') config.algorithms = { cipher: ['aes128-cbc'] };

const server = new Server(config, (client) => {
  client.on('error', () => {});
  client.on('authentication', (ctx) => {
    if (ctx.method !== 'password') return ctx.reject(['password']);
    if (scenario === 'partial-auth') return ctx.reject(['keyboard-interactive'], true);
    if (ctx.username === user && ctx.password === password) return ctx.accept();
    return ctx.reject(['password']);
  });
  client.on('ready', () => {
    client.on('session', (accept) => {
      const session = accept();
      session.on('subsystem', (acceptSubsystem, reject, info) => {
        if (scenario === 'refuse-subsystem' || info.name !== 'sftp') return reject();
        serveSftp(acceptSubsystem());
      });
    });
  });
});

server.listen(Number(portText || 0), '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
