'use strict';
// The bridge between the page and the shell, in the real engine through the
// test host: what passes, what is refused and with which text.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withHost } = require('../support/webdriver.js');

const PAGE = 'lumidrop://localhost/index.html';

test('own page: commands, shell operations and their refusals', async () => {
    const answers = {
        inspect_file: { result: { filename: 'a.jpg', idno: 'a', size: 3 } },
        get_settings: { error: 'Lecture impossible', delay_ms: 300 },
    };
    await withHost({ answers }, async ({ session, calls }) => {
        assert.equal(await session.url(), PAGE);
        // Only the one global object reaches the page's world.
        assert.deepEqual(await session.execute(
            `return [typeof window.__LUMIDROP__, typeof window.__LUMIDROP__.invoke,
                     typeof window.__LUMIDROP__.event.listen, typeof window.__lumidropRelay,
                     typeof (window.webkit && window.webkit.messageHandlers &&
                             window.webkit.messageHandlers.lumidrop)];`),
        ['object', 'function', 'function', 'undefined', 'undefined']);

        const cases = [
            ['inspect_file', { path: '/x/a.jpg' }, { ok: { filename: 'a.jpg', idno: 'a', size: 3 } }],
            // Answered later from another thread, through the main loop.
            ['get_settings', {}, { error: 'Lecture impossible' }],
            ['no_such_command', {}, { error: 'Command no_such_command not found' }],
            ['Inspect_file', {}, { error: 'Command Inspect_file not found' }],
            ['inspect_file ', {}, { error: 'Command inspect_file  not found' }],
            ['shell:window|set_title', { title: 'x' }, { error: 'Command shell:window|set_title not allowed by ACL' }],
            ['shell:window|close', {}, { error: 'Command shell:window|close not allowed by ACL' }],
            ['shell:webview|create_webview_window', {}, { error: 'Command shell:webview|create_webview_window not allowed by ACL' }],
            ['shell:window|title', undefined, { ok: 'Lumidrop' }],
            ['shell:window|inner_size', undefined, { ok: { width: 360, height: 472 } }],
            ['shell:window|scale_factor', undefined, { ok: 1 }],
            ['shell:window|is_resizable', undefined, { ok: false }],
            ['shell:app|name', undefined, { ok: 'Lumidrop' }],
            ['shell:app|version', undefined, { ok: '0.3.1' }],
            ['shell:app|identifier', undefined, { ok: 'com.marrowick.lumidrop' }],
            ['shell:event|listen', {}, { error: 'invalid args `event` for command `shell:event|listen`: command shell:event|listen missing required key event' }],
        ];
        for (const [name, args, expected] of cases) {
            assert.deepEqual(await session.invoke(name, args), expected, name);
        }
        // A refused call changed nothing, and the window title is still ours.
        assert.deepEqual(await session.invoke('shell:window|title'), { ok: 'Lumidrop' });
        // Refused calls never reach the application; unknown names do, and are not handled.
        assert.deepEqual(calls().map((call) => call.name),
            ['inspect_file', 'get_settings', 'no_such_command', 'Inspect_file', 'inspect_file ']);
    });
});

test('events: listen, emit, emit_to and unlisten', async () => {
    await withHost({}, async ({ session }) => {
        const got = await session.executeAsync(`
            const done = arguments[arguments.length - 1];
            const seen = [];
            const api = window.__LUMIDROP__;
            (async () => {
                const unlisten = await api.event.listen('probe', (e) => seen.push(e));
                await api.invoke('shell:event|emit', { event: 'probe', payload: { n: 1 } });
                await api.invoke('shell:event|emit_to', { target: 'main', event: 'probe', payload: 2 });
                await api.invoke('shell:event|emit_to', { target: 'elsewhere', event: 'probe', payload: 3 });
                await api.invoke('shell:event|emit', { event: 'other', payload: 4 });
                await new Promise((r) => setTimeout(r, 200));
                await unlisten();
                await api.invoke('shell:event|emit', { event: 'probe', payload: 5 });
                await new Promise((r) => setTimeout(r, 200));
                done(seen);
            })().catch((e) => done(String(e)));`);
        assert.equal(got.length, 2, JSON.stringify(got));
        assert.deepEqual(got.map((e) => [e.event, e.payload]), [['probe', { n: 1 }], ['probe', 2]]);
        assert.equal(got[0].id, got[1].id);
        assert.equal(typeof got[0].id, 'number');
    });
});

test('a large answer reaches the page whole', async () => {
    // The size of a preview of a 5 MiB image as a data URL.
    const big = 'data:image/png;base64,' + 'QUJD'.repeat(7 * 1024 * 1024 / 4);
    await withHost({ answers: { preview_file: { result: big } } }, async ({ session }) => {
        const got = await session.executeAsync(`
            const done = arguments[arguments.length - 1];
            const start = performance.now();
            window.__LUMIDROP__.invoke('preview_file', { path: '/x.png' }).then(
                (v) => done({ length: v.length, head: v.slice(0, 30), tail: v.slice(-8), ms: performance.now() - start }),
                (e) => done({ error: String(e) }));`);
        assert.equal(got.length, big.length);
        assert.equal(got.head, big.slice(0, 30));
        assert.equal(got.tail, big.slice(-8));
        assert.ok(got.ms < 5000, `took ${got.ms} ms`);
    });
});

test('the drag region maximize toggle leaves the fixed window as it is', async () => {
    await withHost({}, async ({ session }) => {
        assert.deepEqual(await session.invoke('shell:window|internal_toggle_maximize'), { ok: null });
        await new Promise((r) => setTimeout(r, 300));
        assert.deepEqual(await session.invoke('shell:window|is_maximized'), { ok: false });
        assert.deepEqual(await session.invoke('shell:window|inner_size'), { ok: { width: 360, height: 472 } });
    });
});

test('a page of another origin gets no command and no shell operation', async () => {
    await withHost({ answers: { upload_file: { result: null } } }, async ({ session, calls }) => {
        for (const url of ['data:text/html,<p>elsewhere</p>', 'about:blank']) {
            await session.navigate(url);
            for (const name of ['upload_file', 'inspect_file', 'get_settings', 'shell:event|listen', 'shell:window|title', 'shell:app|version']) {
                assert.deepEqual(await session.invoke(name, {}), { error: `Command ${name} not allowed by ACL` }, `${name} from ${url}`);
            }
        }
        assert.deepEqual(calls(), []);
        // Back on our own page the same calls pass again.
        await session.navigate(PAGE);
        assert.deepEqual(await session.invoke('upload_file', {}), { ok: null });
        assert.deepEqual(await session.invoke('shell:app|version'), { ok: '0.3.1' });
    });
});

test('at a scale of 200 % the content area is 720 x 944 physical pixels', async () => {
    await withHost({ env: { GDK_SCALE: '2' } }, async ({ session }) => {
        assert.deepEqual(await session.invoke('shell:window|scale_factor'), { ok: 2 });
        assert.deepEqual(await session.invoke('shell:window|inner_size'), { ok: { width: 720, height: 944 } });
        assert.deepEqual(await session.execute('return [window.innerWidth, window.innerHeight];'), [360, 472]);
    });
});

test('a reloaded page hears each event once and gets no answer meant for the page before', async () => {
    const answers = {
        get_settings: { result: 'for the page before', delay_ms: 1500 },
        inspect_file: { result: { filename: 'b.jpg', idno: 'b', size: 1 }, delay_ms: 3000 },
    };
    await withHost({ answers }, async ({ session, calls }) => {
        // Left waiting when the page reloads; the reloaded page numbers its
        // calls from 1 again, so its next call has the same number.
        await session.execute(`window.__LUMIDROP__.invoke('get_settings'); return true;`);
        await session.navigate(PAGE);
        assert.deepEqual(await session.invoke('inspect_file', { path: '/x/b.jpg' }),
            { ok: { filename: 'b.jpg', idno: 'b', size: 1 } });

        // The page's drop handler was registered once per load: one inspection per drop.
        await session.emit('shell://drag-drop', { paths: ['/x/c.jpg'], position: { x: 1, y: 1 } });
        await new Promise((r) => setTimeout(r, 500));
        const inspected = calls().filter((call) => call.name === 'inspect_file' && call.args.path === '/x/c.jpg');
        assert.equal(inspected.length, 1);
    });
});

test('a lone surrogate in an argument reads as U+FFFD, and every call is answered', async () => {
    const answers = {
        inspect_file: { result: { filename: 'a.jpg', idno: 'a', size: 3 } },
        preview_file: { result: null },
        upload_file: [{ error: 'premier envoi refusé' }, { error: 'second envoi refusé' }],
    };
    await withHost({ answers }, async ({ session, calls }) => {
        // WebDriver's JSON cannot carry a lone surrogate: the page makes it.
        const lone = 'String.fromCharCode(0xD800)';
        assert.deepEqual(await session.executeAsync(`
            const done = arguments[arguments.length - 1];
            window.__LUMIDROP__.invoke('inspect_file', { path: '/x/' + ${lone} + '.jpg' }).then(
                (value) => done({ ok: value }), (error) => done({ error }));`),
        { ok: { filename: 'a.jpg', idno: 'a', size: 3 } });
        assert.equal(calls().at(-1).args.path, '/x/\ufffd.jpg');

        // A number typed with such a character: the upload button gets its answer.
        await session.emit('shell://drag-drop', { paths: ['/x/a.jpg'], position: { x: 1, y: 1 } });
        await session.waitFor(`return document.getElementById('status').textContent === 'premier envoi refusé';`);
        await session.execute(`
            const idno = document.getElementById('idno');
            idno.value = 'A' + ${lone};
            idno.dispatchEvent(new Event('input'));
            document.getElementById('upload-btn').click();`);
        await session.waitFor(`return document.getElementById('status').textContent === 'second envoi refusé';`);
        assert.deepEqual(calls().filter((call) => call.name === 'upload_file').map((call) => call.args.idno), ['a', 'A\ufffd']);

        // Messages that a page script posts on its own: one with a number is
        // answered, one without cannot be and changes nothing.
        const heard = await session.executeAsync(`
            const done = arguments[arguments.length - 1];
            const heard = [];
            document.addEventListener('lumidrop:answer', (event) => heard.push(event.detail));
            for (const detail of ['not json', '{"name":"get_settings","args":{}}', '[1]', '{"id":424242,"args":{}}']) {
                document.dispatchEvent(new CustomEvent('lumidrop:call', { detail }));
            }
            setTimeout(() => done(heard), 500);`);
        assert.deepEqual(heard, ['424242:0:"Appel de la page illisible : le nom de la commande manque."']);
        assert.equal(calls().filter((call) => call.name === 'get_settings').length, 0);
        assert.deepEqual(await session.invoke('shell:app|name'), { ok: 'Lumidrop' });
    });
});

test('a message nested too deeply is an unreadable call, however deep, and the shell goes on', async () => {
    const answers = { inspect_file: { result: { filename: 'a.jpg', idno: 'a', size: 3 } } };
    await withHost({ answers }, async ({ session, calls }) => {
        // Each message is posted as the global script posts it; the last one
        // is answered after all the others, so what they got is known then.
        const heard = await session.executeAsync(`
            const done = arguments[arguments.length - 1];
            const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);
            const call = (id, depth) =>
                '{"id":' + id + ',"name":"inspect_file","args":{"path":"/x/a.jpg","deep":' + nested(depth) + '}}';
            const messages = [
                // The top-level object and args are two levels: 127 in all is read.
                call(1, 125),
                call(2, 126),
                call(3, 200000),
                '{"name":"inspect_file","args":' + nested(200000) + ',"id":4}',
                // Without a number that can be found, nothing can be answered.
                nested(200000),
                '[{"id":5,"name":"inspect_file"},' + nested(200000) + ']',
                '{"id":6,"name":"inspect_file","args":' + '['.repeat(200000) + '}',
                '{"id":7,"name":"inspect_file","args":{"path":"/x/last.jpg"}}',
            ];
            const heard = [];
            document.addEventListener('lumidrop:answer', (event) => {
                heard.push(event.detail);
                if (event.detail.startsWith('7:')) {
                    done(heard);
                }
            });
            for (const detail of messages) {
                document.dispatchEvent(new CustomEvent('lumidrop:call', { detail }));
            }`);
        const found = '{"filename":"a.jpg","idno":"a","size":3}';
        const unreadable = '"Appel de la page illisible : le nom de la commande manque."';
        assert.deepEqual(heard, [`1:1:${found}`, `2:0:${unreadable}`, `3:0:${unreadable}`, `4:0:${unreadable}`, `7:1:${found}`]);
        assert.deepEqual(calls().map((c) => c.args.path), ['/x/a.jpg', '/x/last.jpg']);
        assert.deepEqual(await session.invoke('shell:app|name'), { ok: 'Lumidrop' });
    });
});
