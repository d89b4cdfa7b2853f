// A scriptable SSH server speaking just enough raw SFTP to play the cases that
// a real sshd cannot: refusals, silences, odd limits and broken replies.
//
//   node server.js <host-key file> <user> <password> <scenario> [port]
//
// Prints "listening <port>" once ready; runs until killed.
'use strict';
const fs = require('fs');
const net = require('net');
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
  let unansweredBytes = 0;
  let lastReplyAt = 0;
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
        // Answers each write 20 ms late, and refuses one that comes while more
        // than 512 KiB of writes, its own included, wait for their answers.
        if (scenario === 'slow-writes') {
          const handleLength = rest.readUInt32BE(0);
          const size = rest.readUInt32BE(4 + handleLength + 8);
          unansweredBytes += size;
          const refused = unansweredBytes > 512 * 1024;
          const reply = refused ? status(id, 4, `${unansweredBytes} bytes unanswered`)
                                : status(id, 0, 'Success');
          setTimeout(() => { unansweredBytes -= size; channel.write(reply); }, 20);
          return;
        }
        // Answers each write some time after the reply before it, 0.8 s for
        // 128 KiB, as a slow link does: the writes that wait behind others
        // are not silence.
        if (scenario === 'paced-writes') {
          const handleLength = rest.readUInt32BE(0);
          const size = rest.readUInt32BE(4 + handleLength + 8);
          lastReplyAt = Math.max(Date.now(), lastReplyAt) + 800 * size / (128 * 1024);
          setTimeout(() => channel.write(status(id, 0, 'Success')), lastReplyAt - Date.now());
          return;
        }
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

// Rewrites of what the server sends, for the scenarios that break the
// transport itself. One connection per server, so one global hook serves.
const rewrites = {
  // An identification line of protocol 1, or one longer than 255 bytes.
  'version-1': (data) => data.toString().startsWith('SSH-2.0-')
    ? Buffer.from('SSH-1.5-old\r\n') : data,
  'long-version': (data) => data.toString().startsWith('SSH-2.0-')
    ? Buffer.from(`SSH-2.0-${'x'.repeat(300)}\r\n`) : data,
  // The key-exchange init, still in clear, announced as 1 MiB long.
  'huge-packet': (data) => {
    if (data.length > 5 && data[5] === 20) data.writeUInt32BE(0x100000, 0);
    return data;
  },
  // The key-exchange reply (type 31) with a server key of 31 bytes, where
  // curve25519 has 32.
  'bad-kex-reply': (data) => {
    if (data.length > 10 && data[5] === 31) {
      const hostKeyLength = data.readUInt32BE(6);
      data.writeUInt32BE(31, 10 + hostKeyLength);
    }
    return data;
  },
};
let corruptNextWrite = false;
const socketWrite = net.Socket.prototype.write;
net.Socket.prototype.write = function write(data, ...rest) {
  let bytes = typeof data === 'string' ? Buffer.from(data) : Buffer.from(data);
  if (scenario in rewrites) bytes = rewrites[scenario](bytes);
  if (corruptNextWrite) {
    // The last byte of an encrypted packet is its authentication code's.
    corruptNextWrite = false;
    bytes[bytes.length - 1] ^= 0x01;
  }
  return socketWrite.call(this, bytes, ...rest);
};

const config = { hostKeys: [fs.readFileSync(hostKeyFile)] };
// Servers stuck on algorithms that the client does not offer.
if (scenario === 'cbc-only') config.algorithms = { cipher: ['aes128-cbc'] };
if (scenario === 'sha1-mac-only')
  config.algorithms = { cipher: ['aes128-ctr'], hmac: ['hmac-sha1'] };
if (scenario === 'group1-only') config.algorithms = { kex: ['diffie-hellman-group1-sha1'] };
// A cipher with a separate MAC, for a wrong authentication code of that kind.
if (scenario === 'bad-hmac-at-channel')
  config.algorithms = { cipher: ['aes128-ctr'], hmac: ['hmac-sha2-256'] };

// What the server does with the session channel the client asks for.
function onSession(client, accept, reject) {
  const refusal = /^open-fail-(\d+)$/.exec(scenario);
  if (refusal) {
    const proto = client._protocol;
    const openFail = proto.channelOpenFail.bind(proto);
    proto.channelOpenFail = (sender) => openFail(sender, Number(refusal[1]), '');
    return reject();
  }
  switch (scenario) {
    case 'silent-channel': return undefined;
    case 'close-at-channel': return client._sock.destroy();
    case 'reset-at-channel': return client._sock.resetAndDestroy();
    case 'disconnect-at-channel': return client.end();
    case 'bad-mac-at-channel':
    case 'bad-hmac-at-channel':
      corruptNextWrite = true;
      break;
    default:
  }
  const session = accept();
  session.on('subsystem', (acceptSubsystem, rejectSubsystem, info) => {
    if (scenario === 'silent-subsystem') return undefined;
    if (scenario === 'refuse-subsystem' || info.name !== 'sftp') return rejectSubsystem();
    return serveSftp(acceptSubsystem());
  });
  return undefined;
}

const server = new Server(config, (client) => {
  client.on('error', () => {});
  const judge = (ctx) => {
    if (ctx.method !== 'password') return ctx.reject(['password']);
    if (scenario === 'partial-auth') return ctx.reject(['keyboard-interactive'], true);
    if (ctx.username === user && ctx.password === password) return ctx.accept();
    return ctx.reject(['password']);
  };
  client.on('authentication', (ctx) => {
    if (scenario === 'silent-auth') return undefined;
    if (scenario === 'slow-auth') return setTimeout(() => judge(ctx), 6000);
    return judge(ctx);
  });
  client.on('ready', () => {
    client.on('session', (accept, reject) => onSession(client, accept, reject));
  });
});

server.listen(Number(portText || 0), '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
