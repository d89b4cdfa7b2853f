'use strict';
// A JSON v1.7 instance, end to end through the window: the program, the fake
// instance and a real sshd share a network namespace of the test's own
// (tests/support/ssh_netns.sh), so the deposit reaches 127.0.0.1:22. The
// object is created from the deposited file, the server's key is recorded
// once, the deposit is gone afterwards, and each of the two SSH connections
// ends with a goodbye to sshd before the next begins.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { FIVE_MIB, jpegOfSize, uploadThroughWindow, assertNoSecrets } = require('./upload_run.js');

const user = process.env.LUMIDROP_TEST_SSH_USER;
const password = process.env.LUMIDROP_TEST_SSH_PASSWORD;
const startFolder = process.env.LUMIDROP_TEST_SSH_START_FOLDER;

test('a dropped 5 MiB JPEG is deposited by SFTP, becomes an object, and the deposit is removed',
    { skip: user ? false : 'needs root and tests/support/ssh_netns.sh' }, async () => {
        const bytes = jpegOfSize(FIVE_MIB - 1);
        const { base, report, files, log, knownHosts } = await uploadThroughWindow({
            fake: { binary: process.env.LUMIDROP_FAKE_JSON_V17, args: [user, password] },
            settings: (url) => [url, user, password, 'ca_obj', '', ''],
            // The number ends at the first space; the deposit name keeps the rest.
            fileName: 'INV-2026-043 recto.jpg',
            bytes,
            inspect: async (sandbox) => {
                const file = path.join(sandbox.configDir, 'known_hosts.txt');
                return { knownHosts: fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null };
            },
        });

        // The creating request named the deposited file while it was there, whole.
        const create = report.requests.filter((r) => r.method === 'PUT' && r.target === '/service.php/item/tq_objects');
        assert.equal(create.length, 1, JSON.stringify(report.requests.map((r) => `${r.method} ${r.target}`)));
        const body = JSON.parse(create[0].body);
        assert.equal(body.intrinsic_fields.idno, 'INV-2026-043');
        assert.equal(body.intrinsic_fields.type_id, 'ca_obj');
        const media = body.representations[0].media;
        assert.equal(path.dirname(media), fs.realpathSync(startFolder));
        assert.match(path.basename(media), /^\d+_INV-2026-043_recto\.jpg$/);
        assert.equal(report.media_at_creation, bytes.length);
        assert.ok(files['media-at-creation.bin'].equals(bytes), 'the deposited file differs from the dropped one');
        const basic = `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`;
        for (const request of report.requests.filter((r) => r.target.startsWith('/service.php/item/'))) {
            assert.equal(request.headers.find(([name]) => name.toLowerCase() === 'authorization')?.[1], basic);
        }

        assert.deepEqual(fs.readdirSync(startFolder), []);
        assert.ok(knownHosts !== null, 'no known_hosts.txt');
        // One line, for the host and port of the deposit, with the key that sshd really has.
        const [algorithm, blob] = fs.readFileSync(path.join(process.env.LUMIDROP_TEST_SSH_KEYS, 'sshd_ed25519.pub'), 'utf8')
            .trim().split(' ');
        assert.equal(knownHosts, `127.0.0.1 22 ${algorithm} ${blob}\n`);

        // Each connection ended with a goodbye to sshd, the deposit's before sshd took the removal's.
        const sshd = fs.readFileSync(process.env.LUMIDROP_TEST_SSH_LOG, 'utf8');
        const ports = [...sshd.matchAll(/Connection from 127\.0\.0\.1 port (\d+) on /g)].map((match) => match[1]);
        assert.equal(ports.length, 2, sshd);
        const goodbye = (port) => sshd.indexOf(`Received disconnect from 127.0.0.1 port ${port}:11: `);
        assert.ok(goodbye(ports[0]) >= 0, sshd);
        assert.ok(goodbye(ports[0]) < sshd.indexOf(`Connection from 127.0.0.1 port ${ports[1]} on `), sshd);
        assert.ok(goodbye(ports[1]) >= 0, sshd);

        assert.deepEqual(log.lines, [
            'Sonde GraphQL (Auth) : HTTP 404 Not Found, graphql=false',
            'Sonde JSON v1 (auth/login) : HTTP 200 OK, json_v1=true',
            'Backend retenu : API JSON v1.7',
            'JSON v1 item/tq_objects/id/INV-2026-043 : HTTP 404 Not Found',
            `SFTP : déposé ${path.basename(media)} -> ${media}`,
            'JSON v1 item/tq_objects : HTTP 200 OK',
        ]);
        assert.ok(base.startsWith('http://127.0.0.1:'));
        assertNoSecrets(log.text, [password, Buffer.from(`${user}:${password}`).toString('base64')]);
    });
