'use strict';
// The window closed during a JSON v1.7 upload, while the dropped JPEG is
// being deposited by SFTP to the real sshd of the test's network namespace
// (tests/support/ssh_netns.sh), over a loopback held to a modest rate: the
// request goes as soon as the deposit's file shows in the start folder.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { FIVE_MIB, jpegOfSize, logLines } = require('./upload_run.js');
const { closeWhileRunning, dropFile, timesText } = require('./close_run.js');
const { run } = require('../support/desktop.js');

const user = process.env.LUMIDROP_TEST_SSH_USER;
const password = process.env.LUMIDROP_TEST_SSH_PASSWORD;
const startFolder = process.env.LUMIDROP_TEST_SSH_START_FOLDER;

// Watches `folder` for the first entry that shows in it: { found, stop },
// `found` resolving with its name.
function watchForEntry(folder, timeoutMs) {
    let watcher;
    let timer;
    const found = new Promise((resolve, reject) => {
        const look = (name) => {
            if (name && fs.existsSync(path.join(folder, name))) {
                resolve(name);
            }
        };
        watcher = fs.watch(folder, (event, name) => look(name));
        fs.readdirSync(folder).forEach(look);
        timer = setTimeout(() => reject(new Error(`nothing showed in ${folder} in ${timeoutMs} ms`)), timeoutMs);
    });
    // A round that fails before it waits must not leave a rejection unheard.
    found.catch(() => {});
    return {
        found,
        stop() {
            clearTimeout(timer);
            watcher.close();
        },
    };
}

// Left alone, loopback takes the file in some 150 ms, and on a loaded machine
// the close request may land later than that. The test holds the loopback of
// its namespace to 48 Mbit/s: the deposit then lasts close to a second, long
// past the landing, and its worker still sends packet after packet as the
// process ends.
const LOOPBACK = ['dev', 'lo', 'root'];
const HELD = ['tbf', 'rate', '48mbit', 'burst', '64kb', 'latency', '50ms'];

function sizeOf(file) {
    try {
        return fs.statSync(file).size;
    } catch (error) {
        return null;
    }
}

test('closing the window during an SFTP deposit ends the program at once, with status 0, every time',
    { skip: user ? false : 'needs root and tests/support/ssh_netns.sh' }, async (t) => {
        const bytes = jpegOfSize(FIVE_MIB - 1);
        await run('tc', ['qdisc', 'replace', ...LOOPBACK, ...HELD], process.env);
        t.after(() => run('tc', ['qdisc', 'delete', ...LOOPBACK], process.env));
        const { report, rounds } = await closeWhileRunning({
            fake: { binary: process.env.LUMIDROP_FAKE_JSON_V17, args: [user, password] },
            settings: (url) => [url, user, password, 'ca_obj', '', ''],
            async start(round) {
                // A cut deposit stays on the server: each round starts from an empty folder.
                for (const name of fs.readdirSync(startFolder)) {
                    fs.rmSync(path.join(startFolder, name), { force: true });
                }
                const file = path.join(round.sandbox.root, `INV-CLOSE-${round.index}.jpg`);
                fs.writeFileSync(file, bytes);
                const deposit = watchForEntry(startFolder, 60000);
                round.stops.push(() => deposit.stop());
                await dropFile(round, file);
                return path.join(startFolder, await deposit.found);
            },
            async afterExit(round, deposit) {
                // The request landed while the file was being written: the
                // deposit was cut short, and the program never saw it end.
                const size = sizeOf(deposit);
                assert.ok(size !== null && size < bytes.length,
                    `round ${round.index}: ${path.basename(deposit)} holds ${size} of ${bytes.length} bytes`);
                const { lines, text } = logLines(round.sandbox.configDir);
                assert.equal(lines.some((line) => line.startsWith('SFTP : ')), false, `round ${round.index}:\n${text}`);
                return size;
            },
        });
        // No object was ever created: no round got past its deposit.
        const creations = report.requests.filter((r) => r.method === 'PUT' && r.target === '/service.php/item/tq_objects');
        assert.deepEqual(creations, []);
        t.diagnostic(timesText(rounds));
        t.diagnostic(`bytes of the cut deposits: ${rounds.map((round) => round.seen).join(' ')}`);
    });
