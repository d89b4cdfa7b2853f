'use strict';
// Real file drops under Xvfb: a GTK drag source of ours offers text/uri-list
// and xdotool drags from it onto the window. The test host shows what the
// page receives; the web view must never open the file.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { withHost, sleep, startXvfb, displayEnv, makeSandbox, killGroup, waitForExit } = require('../support/webdriver.js');
const { windowGeometry, startProgram, startDragSource, drag, dragThrough, run } = require('../support/desktop.js');

const PAGE = 'lumidrop://localhost/index.html';

async function recordEvents(session) {
    await session.executeAsync(`
        const done = arguments[arguments.length - 1];
        window.__seen = [];
        const listen = (name) => window.__LUMIDROP__.event.listen(name, (e) => window.__seen.push([e.event, e.payload]));
        Promise.all(['shell://drag-enter', 'shell://drag-leave', 'shell://drag-drop'].map(listen)).then(() => done(true));`);
}

async function withDrop(files, body) {
    const binary = process.env.LUMIDROP_DRAG_SOURCE;
    assert.ok(binary, 'LUMIDROP_DRAG_SOURCE names no drag source');
    await withHost({}, async (context) => {
        const { session, display, sandbox } = context;
        const paths = files.map((name) => {
            const file = path.join(sandbox.root, name);
            fs.writeFileSync(file, 'not an image');
            return file;
        });
        const window = await windowGeometry(display, 'Lumidrop');
        const source = await startDragSource(display, binary, window.x + window.width + 100, 100, paths);
        try {
            await recordEvents(session);
            const target = { x: window.x + Math.floor(window.width / 2), y: window.y + Math.floor(window.height / 2) };
            await body({ ...context, paths, window, source, target });
        } finally {
            await source.stop();
        }
    });
}

const seen = (session) => session.execute('return window.__seen;');

test('a dropped file reaches the page with its full path, and the view stays on the page', async () => {
    await withDrop(['photo one.jpg'], async ({ session, display, paths, source, target }) => {
        await drag(display, source, target);
        const events = await session.waitFor(
            'return window.__seen.some((e) => e[0] === "shell://drag-drop") && window.__seen;');
        const names = events.map((e) => e[0]);
        assert.deepEqual(names, ['shell://drag-enter', 'shell://drag-drop'], JSON.stringify(events));
        assert.deepEqual(events[0][1].paths, paths);
        assert.deepEqual(events[1][1].paths, paths);
        assert.equal(typeof events[1][1].position.x, 'number');
        await sleep(500);
        assert.equal(await session.url(), PAGE);
        assert.equal(await session.execute('return typeof window.__seen;'), 'object');
    });
});

test('a drop of several files carries every path', async () => {
    await withDrop(['a.jpg', 'b.png'], async ({ session, display, paths, source, target }) => {
        await drag(display, source, target);
        const events = await session.waitFor(
            'return window.__seen.some((e) => e[0] === "shell://drag-drop") && window.__seen;');
        assert.deepEqual(events.at(-1)[1].paths, paths);
        const status = await session.execute('const s = document.getElementById("status"); return s && s.textContent;');
        if (await session.execute('return !!document.getElementById("dropzone");')) {
            assert.equal(status, 'Déposez un seul fichier à la fois.');
        }
        assert.equal(await session.url(), PAGE);
    });
});

test('a drag that leaves the window again ends with a leave and no drop', async () => {
    await withDrop(['c.pdf'], async ({ session, display, source, target }) => {
        const left = () => session.waitFor(
            'return window.__seen.some((e) => e[0] === "shell://drag-leave") && window.__seen;');
        assert.match(await dragThrough(display, source, target, left), /^failed /);
        const events = await left();
        await sleep(300);
        assert.deepEqual((await seen(session)).map((e) => e[0]), ['shell://drag-enter', 'shell://drag-leave']);
        assert.equal(events.find((e) => e[0] === 'shell://drag-leave')[1], null);
    });
});

test('a drop made before the page listens reaches the page once it does', async () => {
    const binary = process.env.LUMIDROP_DRAG_SOURCE;
    await withHost({ page: null, answers: { upload_file: { error: 'envoi arrêté' } } }, async ({ session, display, sandbox, calls }) => {
        const file = path.join(sandbox.root, 'early.png');
        fs.writeFileSync(file, solidPng(8, [0x00, 0x00, 0xff]));
        const window = await windowGeometry(display, 'Lumidrop');
        const source = await startDragSource(display, binary, window.x + window.width + 100, 100, [file]);
        try {
            // Taken by the shell before any page is there to listen.
            await drag(display, source, { x: window.x + Math.floor(window.width / 2), y: window.y + Math.floor(window.height / 2) });
        } finally {
            await source.stop();
        }
        await session.navigate(PAGE);
        await session.waitFor(`return document.getElementById('status').textContent === 'envoi arrêté';`);
        assert.deepEqual(calls(), [
            { name: 'inspect_file', args: { path: file } },
            { name: 'preview_file', args: { path: file } },
            { name: 'upload_file', args: { path: file, idno: 'early' } },
        ]);
    });
});

function crc32(bytes) {
    let crc = 0xffffffff;
    for (const byte of bytes) {
        crc ^= byte;
        for (let k = 0; k < 8; ++k) {
            crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
        }
    }
    return (crc ^ 0xffffffff) >>> 0;
}

// A square PNG of one colour.
function solidPng(size, [r, g, b]) {
    const chunk = (type, data) => {
        const head = Buffer.alloc(4);
        head.writeUInt32BE(data.length);
        const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
        const tail = Buffer.alloc(4);
        tail.writeUInt32BE(crc32(body));
        return Buffer.concat([head, body, tail]);
    };
    const header = Buffer.alloc(13);
    header.writeUInt32BE(size, 0);
    header.writeUInt32BE(size, 4);
    header[8] = 8;
    header[9] = 2;
    const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: size }, () => [r, g, b]).flat())]);
    const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: size }, () => row)));
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0)),
    ]);
}

test('the program itself takes a real drop: the page previews the file and the view stays on it', async () => {
    const probe = process.env.LUMIDROP_SCREEN_PROBE;
    assert.ok(process.env.LUMIDROP_APP && probe && process.env.LUMIDROP_DRAG_SOURCE);
    const xvfb = await startXvfb();
    const sandbox = makeSandbox();
    let child;
    let source;
    try {
        const image = path.join(sandbox.root, 'INV-0042.png');
        fs.writeFileSync(image, solidPng(64, [0xff, 0x00, 0xff]));
        let window;
        ({ child, window } = await startProgram(xvfb.display, displayEnv(xvfb.display, sandbox.env)));
        const magenta = async () => Number(await run(probe, ['ff00ff', String(window.x), String(window.y),
            String(window.width), String(window.height)], displayEnv(xvfb.display)));
        assert.equal(await magenta(), 0);
        source = await startDragSource(xvfb.display, process.env.LUMIDROP_DRAG_SOURCE, window.x + window.width + 100, 100, [image]);
        // At once: the page need not have loaded yet.
        await drag(xvfb.display, source, { x: window.x + Math.floor(window.width / 2), y: window.y + Math.floor(window.height / 2) });
        // The page shows the image as the drop zone's preview, far larger than
        // the 64 x 64 pixels that the web view would show had it opened the file.
        const deadline = Date.now() + 15000;
        let count = 0;
        while ((count = await magenta()) < 40000 && Date.now() < deadline) {
            await sleep(200);
        }
        assert.ok(count >= 40000, `magenta pixels in the window: ${count}`);
        assert.equal(child.exitCode, null);
    } finally {
        if (source) {
            await source.stop();
        }
        if (child) {
            killGroup(child);
            await waitForExit(child, 5000);
        }
        await xvfb.stop();
        sandbox.remove();
    }
});

test('a dropped file whose name is not UTF-8 is read with its own bytes; the page shows U+FFFD', async () => {
    const binary = process.env.LUMIDROP_DRAG_SOURCE;
    await withHost({ answers: { upload_file: { error: 'envoi arrêté' } } }, async ({ session, display, sandbox, calls }) => {
        // "caf\xe9.jpg", Latin-1 on a UTF-8 system.
        const name = Buffer.from('caf\xe9.jpg', 'latin1');
        fs.writeFileSync(Buffer.concat([Buffer.from(sandbox.root + '/'), name]), 'not an image');
        const uri = 'file://' + encodeURI(sandbox.root) + '/caf%E9.jpg';
        const window = await windowGeometry(display, 'Lumidrop');
        const source = await startDragSource(display, binary, window.x + window.width + 100, 100, [uri]);
        try {
            await recordEvents(session);
            await drag(display, source, { x: window.x + Math.floor(window.width / 2), y: window.y + Math.floor(window.height / 2) });
            await session.waitFor(`return document.getElementById('status').textContent === 'envoi arrêté';`);
        } finally {
            await source.stop();
        }
        const shown = path.join(sandbox.root, 'caf\ufffd.jpg');
        const drop = (await seen(session)).find((e) => e[0] === 'shell://drag-drop');
        assert.deepEqual(drop[1].paths, [shown]);
        // The real checks and the preview found the file; the name shows with U+FFFD.
        assert.deepEqual(await session.execute(`
            const zone = document.getElementById('dropzone');
            return [document.getElementById('dropzone-file').textContent, zone.className,
                    zone.style.backgroundImage.slice(0, 32)];`),
        ['caf\ufffd.jpg', 'has-image', 'url("data:image/jpeg;base64,bm90']);
        assert.deepEqual(calls().map((call) => call.name), ['inspect_file', 'preview_file', 'upload_file']);
    });
});
