'use strict';
// The page in the real engine, through the test host: the settings view with its
// store, type lists, saves and connection test, and the help view.
// The file checks and the preview are the real commands on files of the
// test's own; the commands that need a server, the settings store or a
// browser answer from the host's script.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withHost, sleep, Session } = require('../support/webdriver.js');
const {
    RED, GREEN, snapshot, waitForStatus, waitForCfgStatus, drop, clickId, rectOf, typeInto, waitForCall, argsOf,
    waitForStill, pixelsOf, focusWindow, eventually,
} = require('./page_helpers.js');

const SAVED = {
    url: 'https://tessarion.example',
    login: 'webservices',
    password: 'secret',
    object_type: 'ot2',
    representation_type: '',
    import_path: '',
};

function options(session, id) {
    return session.execute(
        `return [...document.getElementById(arguments[0]).options].map((o) => [o.value, o.text, o.selected]);`,
        [id]);
}

const TYPE_LISTS = {
    object_types: [{ code: 'ot1', name: 'Objet' }, { code: 'ot2', name: '' }],
    representation_types: [{ code: 'r1', name: 'Image' }, { code: 'r2', name: 'Son' }],
};

test('settings: fill from the store, load types, save twice, test the connection', async () => {
    const answers = {
        get_settings: { result: SAVED },
        fetch_types: [
            { result: TYPE_LISTS, hold: 'types' },
            { result: TYPE_LISTS, hold: 'types after the save' },
        ],
        save_settings: { result: null },
        test_connection: [
            { result: { username: 'Web Services', version: 'json_v17', version_label: 'API JSON v1.7' }, hold: 'test' },
            { result: { username: 'Web Services', version: 'graphql_v2', version_label: 'GraphQL v2' } },
            { error: 'Connexion impossible : délai dépassé' },
        ],
    };
    await withHost({ answers }, async ({ session, calls, release }) => {
        await clickId(session, 'settings-btn');
        let state = await snapshot(session);
        assert.equal(state.view, 'settings-view');
        // Before the types arrive each list holds the saved code alone.
        assert.deepEqual(await options(session, 'cfg-object-type'), [['ot2', 'ot2', true]]);
        assert.deepEqual(await options(session, 'cfg-rep-type'),
            [['', '— enregistrez l\'accès pour charger les types —', true]]);
        assert.deepEqual(await session.execute(`return ['cfg-url', 'cfg-login', 'cfg-password', 'cfg-import-path']
            .map((id) => document.getElementById(id).value).concat(document.getElementById('cfg-import-row').hidden);`),
        ['https://tessarion.example', 'webservices', 'secret', '', true]);
        // The empty status line keeps its room.
        assert.equal((await rectOf(session, 'cfg-status')).height, 26);

        release('types');
        await session.waitFor(`return document.getElementById('cfg-object-type').options.length === 2;`);
        assert.deepEqual(await options(session, 'cfg-object-type'), [['ot1', 'Objet (ot1)', false], ['ot2', 'ot2', true]]);
        // The saved code is not listed: the first type stands in.
        assert.deepEqual(await options(session, 'cfg-rep-type'), [['r1', 'Image (r1)', true], ['r2', 'Son (r2)', false]]);
        assert.deepEqual(argsOf(calls, 'fetch_types'), [{ settings: SAVED }]);

        // Every label puts the focus in its field.
        const labelled = await session.execute(`
            return [...document.querySelectorAll('#settings-view > label')].map((label) => {
                label.click();
                return [label.htmlFor, document.activeElement.id];
            });`);
        assert.equal(labelled.length, 5);
        for (const [target, focused] of labelled) {
            assert.equal(focused, target);
        }

        // The address goes without its surrounding spaces and final slashes.
        await session.execute(`document.getElementById('cfg-url').value = arguments[0];`, ['\u00a0 https://b.example/tq/// \n']);
        await session.execute(`document.getElementById('cfg-login').value = arguments[0];`, ['\ufeffjo ']);
        await typeInto(session, 'cfg-password', ' p w ');
        await clickId(session, 'cfg-save');
        await waitForCfgStatus(session, 'Récupération des types…');
        release('types after the save');
        await waitForCfgStatus(session, 'Réglages enregistrés — types chargés.');
        state = await snapshot(session);
        assert.equal(state.cfgStatusClass, 'status-success');
        assert.equal(state.cfgStatusColor, GREEN);
        assert.equal(state.view, 'settings-view');
        const form = { ...SAVED, url: 'https://b.example/tq', login: 'jo', password: ' p w ', representation_type: 'r1' };
        assert.deepEqual(argsOf(calls, 'save_settings'), [{ settings: form }, { settings: form }]);
        assert.deepEqual(argsOf(calls, 'fetch_types')[1], { settings: form });

        // A test that finds JSON v1.7 shows the import folder; one that finds
        // GraphQL leaves it shown.
        await session.execute(`document.getElementById('cfg-rep-type').value = 'r2';`);
        await clickId(session, 'cfg-test');
        await waitForCfgStatus(session, 'Test de connexion…');
        assert.equal(await session.execute(`return document.getElementById('cfg-test').disabled;`), true);
        release('test');
        await waitForCfgStatus(session, 'Connexion réussie (Web Services) — API JSON v1.7.');
        assert.deepEqual(await session.execute(`const row = document.getElementById('cfg-import-row');
            return [row.hidden, getComputedStyle(row).flexDirection, document.getElementById('cfg-test').disabled];`),
        [false, 'column', false]);
        assert.deepEqual(argsOf(calls, 'test_connection')[0], { settings: { ...form, representation_type: 'r2' } });
        await clickId(session, 'cfg-test');
        await waitForCfgStatus(session, 'Connexion réussie (Web Services) — GraphQL v2.');
        assert.equal(await session.execute(`return document.getElementById('cfg-import-row').hidden;`), false);
        await clickId(session, 'cfg-test');
        await waitForCfgStatus(session, 'Connexion impossible : délai dépassé');
        state = await snapshot(session);
        assert.equal(state.cfgStatusClass, 'status-error');
        assert.equal(state.cfgStatusColor, RED);
        assert.equal(await session.execute(`return document.getElementById('cfg-test').disabled;`), false);

        // The button toggles back to the main view.
        await clickId(session, 'settings-btn');
        assert.equal((await snapshot(session)).view, 'main-view');
    });
});

test('settings: unreadable store, incomplete access, a failing type fetch', async () => {
    const answers = {
        get_settings: [
            { result: { ...SAVED, import_path: '/var/www/tq/import' } },
            { error: 'Lecture des réglages impossible : fichier illisible' },
        ],
        fetch_types: [
            { error: 'ignored on opening' },
            { error: 'Types indisponibles : 500 Internal Server Error' },
        ],
        save_settings: { result: null },
    };
    await withHost({ answers }, async ({ session, calls }) => {
        await clickId(session, 'settings-btn');
        // A saved import folder shows its row; a failed background fetch shows nothing.
        await waitForCall(calls, 'fetch_types');
        await sleep(200);
        let state = await snapshot(session);
        assert.equal(state.cfgStatus, '');
        assert.equal(await session.execute(`return document.getElementById('cfg-import-row').hidden;`), false);
        assert.equal(await session.execute(`return document.getElementById('cfg-import-path').value;`), '/var/www/tq/import');

        // Complete access but the fetch fails: the first save stands, the error shows.
        await clickId(session, 'cfg-save');
        await waitForCfgStatus(session, 'Types indisponibles : 500 Internal Server Error');
        state = await snapshot(session);
        assert.equal(state.cfgStatusClass, 'status-error');
        assert.equal(argsOf(calls, 'save_settings').length, 1);

        // Reopening with an unreadable store keeps the form and fetches nothing.
        await clickId(session, 'settings-btn');
        await clickId(session, 'settings-btn');
        await waitForCfgStatus(session, 'Lecture des réglages impossible : fichier illisible');
        state = await snapshot(session);
        assert.equal(state.view, 'settings-view');
        assert.equal(state.cfgStatusColor, RED);
        assert.equal(await session.execute(`return document.getElementById('cfg-url').value;`), SAVED.url);
        assert.equal(argsOf(calls, 'fetch_types').length, 2);

        // Without a password: saved once, no types, back to the main view.
        await session.clear(await session.find('#cfg-password'));
        await clickId(session, 'cfg-save');
        await waitForCfgStatus(session, 'Réglages enregistrés.');
        assert.equal((await snapshot(session)).cfgStatusClass, 'status-success');
        assert.equal((await snapshot(session)).view, 'settings-view');
        await session.waitFor(`return !document.getElementById('main-view').hidden;`, [], 3000, 'main view after the save');
        assert.deepEqual(argsOf(calls, 'save_settings')[1], {
            settings: { ...SAVED, password: '', import_path: '/var/www/tq/import', representation_type: '' },
        });
        assert.equal(argsOf(calls, 'fetch_types').length, 2);
    });
});

const TYPES = {
    object_types: [{ code: 'ot1', name: 'Objet' }, { code: 'ot2', name: '' }],
    representation_types: [{ code: 'r1', name: 'Image' }],
};

// Whether the element lies wholly within what the settings view shows of
// its content, and so within the window.
function withinView(session, id) {
    return session.execute(`
        const view = document.getElementById('settings-view');
        const box = view.getBoundingClientRect();
        const top = box.top + view.clientTop;
        const left = box.left + view.clientLeft;
        const bottom = Math.min(top + view.clientHeight, innerHeight);
        const range = document.createRange();
        range.selectNodeContents(document.getElementById(arguments[0]));
        const own = document.getElementById(arguments[0]).getBoundingClientRect();
        const text = range.getBoundingClientRect();
        return [own, text.width > 0 ? text : own].every((r) =>
            r.top >= top && r.bottom <= bottom && r.left >= left && r.right <= left + view.clientWidth);`, [id]);
}

test('settings: the outcome of a save or a test shows, whatever the view\'s length', async () => {
    const unbroken = `https://${'a'.repeat(120)}.example/service.php/Auth`;
    const answers = {
        get_settings: [{ result: SAVED }, { error: 'Lecture des réglages impossible : Permission denied (os error 13)' }],
        fetch_types: { result: TYPES, delay_ms: 200 },
        save_settings: { result: null },
        test_connection: [
            { result: { username: 'Web Services', version: 'json_v17', version_label: 'API JSON v1.7' } },
            { error: `Connexion impossible : ${unbroken}` },
        ],
    };
    await withHost({ answers }, async ({ session }) => {
        await clickId(session, 'settings-btn');
        const fromTop = () => session.execute(`document.getElementById('settings-view').scrollTop = 0;`);

        // The view is taller than the window: clicking a button brings that
        // button just into view, and the status line below it must follow.
        await fromTop();
        await clickId(session, 'cfg-save');
        await waitForCfgStatus(session, 'Réglages enregistrés — types chargés.');
        assert.deepEqual([await withinView(session, 'cfg-status'), await withinView(session, 'cfg-save')], [true, true]);

        // A test that finds JSON v1.7 adds the import-folder row above the
        // buttons and pushes them down.
        await fromTop();
        await clickId(session, 'cfg-test');
        await waitForCfgStatus(session, 'Connexion réussie (Web Services) — API JSON v1.7.');
        assert.equal(await session.execute(`return document.getElementById('cfg-import-row').hidden;`), false);
        assert.deepEqual([await withinView(session, 'cfg-status'), await withinView(session, 'cfg-save')], [true, true]);

        // An address without a blank breaks inside the line.
        await fromTop();
        await clickId(session, 'cfg-test');
        await waitForCfgStatus(session, answers.test_connection[1].error);
        assert.equal(await withinView(session, 'cfg-status'), true);

        // Reopened on a store that cannot be read: the error shows at once.
        await fromTop();
        await clickId(session, 'settings-btn');
        await clickId(session, 'settings-btn');
        await waitForCfgStatus(session, answers.get_settings[1].error);
        assert.equal(await withinView(session, 'cfg-status'), true);
    });
});

test('settings: lists drawn on the panel colour; focus rings whole at the sides of the scrolling views', async () => {
    const answers = { get_settings: { result: SAVED }, fetch_types: { result: TYPES } };
    await withHost({ answers }, async ({ session, display }) => {
        await clickId(session, 'settings-btn');
        await session.waitFor(`return document.getElementById('cfg-object-type').options.length === 2;`);
        await waitForStill(session);

        // Inside the border, short of the arrow: the panel's white, not the
        // engine's grey (a few smoothed edges of the text may be that grey).
        const list = await rectOf(session, 'cfg-object-type');
        const inner = { x: list.x + 2, y: list.y + 3, width: list.width - 32, height: list.height - 6 };
        const area = inner.width * inner.height;
        const [white, grey] = [await pixelsOf(display, 'ffffff', inner), await pixelsOf(display, 'f4f4f4', inner)];
        assert.ok(white > 0.6 * area && grey < 0.02 * area, `of ${area} pixels, ${white} white, ${grey} grey`);

        // Each kind of control, reached with the Tab key: its ring shows in
        // the 4 px beside it, where the page's background alone shows
        // while it is not focused. The help view scrolls the same way.
        await focusWindow(display);
        const controls = [
            ['cfg-url', 'site-btn'], ['cfg-rep-type', 'cfg-object-type'], ['cfg-save', 'cfg-test'], ['help-close', 'site-btn'],
        ];
        for (const [id, before] of controls) {
            if (id === 'help-close') {
                await clickId(session, 'help-btn');
            }
            await session.execute(`document.getElementById(arguments[0]).focus();`, [before]);
            await session.pressKey(Session.TAB);
            assert.equal(await session.execute(`return document.activeElement.id;`), id);
            const box = await rectOf(session, id);
            const sides = [box.x - 4, box.x + box.width].map((x) => ({ x, y: box.y + 8, width: 4, height: box.height - 16 }));
            for (const side of sides) {
                await eventually(async () => await pixelsOf(display, 'f5f5f7', side) < side.width * side.height,
                    `the ring of ${id} at x ${side.x}`);
            }
        }
    });
});

test('help view and the maker\'s site', async () => {
    const answers = { open_url: { error: 'Ouverture impossible' } };
    await withHost({ answers }, async ({ session, calls }) => {
        const view = async () => (await snapshot(session)).view;
        await clickId(session, 'help-btn');
        assert.equal(await view(), 'help-view');
        // textContent: the driver's visible text would turn no-break spaces into spaces.
        const help = await session.execute(`return document.getElementById('help-view').textContent;`);
        assert.ok(help.includes('droits minimums\u00a0:'), help);
        assert.ok(help.includes('(Gestion\u00a0→ Contrôle d\'accès\u00a0→ Utilisateurs)'), help);
        assert.deepEqual(await session.execute(
            `return [...document.querySelectorAll('#help-view code')].map((c) => c.textContent);`),
        ['webservices', 'can_use_graphql_services', 'tq_objects', 'can_search_tq_objects',
            'tq_object_representations', 'can_upload_media', 'app.conf', 'media_uploader_enabled = 1']);
        await clickId(session, 'help-btn');
        assert.equal(await view(), 'main-view');
        // From the settings view too, and "Fermer" returns to the main view.
        await clickId(session, 'settings-btn');
        await clickId(session, 'help-btn');
        assert.equal(await view(), 'help-view');
        await clickId(session, 'help-close');
        assert.equal(await view(), 'main-view');
        // The settings view is longer than the window: it scrolls inside itself.
        await clickId(session, 'settings-btn');
        assert.deepEqual(await session.execute(`const v = document.getElementById('settings-view');
            return [v.getBoundingClientRect().bottom <= innerHeight, getComputedStyle(v).overflowY,
                    document.documentElement.scrollHeight <= innerHeight];`), [true, 'auto', true]);

        // A failure to open the site shows nothing.
        await clickId(session, 'site-btn');
        await waitForCall(calls, 'open_url');
        await sleep(100);
        assert.deepEqual(argsOf(calls, 'open_url'), [{ url: 'https://www.marrowick.example/' }]);
        assert.equal((await snapshot(session)).status, '');
    });
});

test('after a view change Tab and Shift+Tab reach the shown view, and each view opens at its top', async () => {
    const answers = {
        get_settings: { result: {} },
        save_settings: { result: null },
        test_connection: { error: 'Connexion impossible' },
        inspect_file: { result: { filename: 'a.jpg', idno: 'a', size: 3 } },
        preview_file: { result: null },
        upload_file: { error: 'Envoi refusé' },
    };
    await withHost({ answers }, async ({ session }) => {
        const scrollOf = (id) => session.execute(`return document.getElementById(arguments[0]).scrollTop;`, [id]);
        const focused = () => session.execute(`return document.activeElement.id;`);
        const shown = (id) => session.waitFor(`return !document.getElementById(arguments[0]).hidden;`, [id], 10000, id);
        // A failed upload leaves the file selected: the main view's first and
        // last controls are the field and the upload button.
        await drop(session, ['/x/a.jpg']);
        await waitForStatus(session, 'Envoi refusé');

        // "Fermer" lies below the help view's fold: reaching it scrolls the
        // view, which opens at its top again the second time.
        for (const [held, expected] of [[[], 'idno'], [[Session.SHIFT], 'upload-btn']]) {
            await clickId(session, 'help-btn');
            assert.equal(await scrollOf('help-view'), 0, 'the help view at its top');
            await session.execute(`document.getElementById('help-close').scrollIntoView({ block: 'nearest' });`);
            assert.ok(await scrollOf('help-view') > 0, '"Fermer" below the fold');
            await clickId(session, 'help-close');
            assert.equal((await snapshot(session)).view, 'main-view');
            await session.pressKey(Session.TAB, held);
            assert.equal(await focused(), expected, held.length ? 'Shift+Tab' : 'Tab');
        }

        // The settings view, scrolled down to its status line, then left by
        // the return that follows a save of incomplete settings.
        await clickId(session, 'settings-btn');
        await clickId(session, 'cfg-test');
        await waitForCfgStatus(session, 'Connexion impossible');
        assert.ok(await scrollOf('settings-view') > 0, 'the settings view scrolled to its status line');
        await clickId(session, 'cfg-save');
        await shown('main-view');
        await session.pressKey(Session.TAB);
        assert.equal(await focused(), 'idno');
        await clickId(session, 'settings-btn');
        await shown('settings-view');
        assert.equal(await scrollOf('settings-view'), 0);
        // The body itself holding the focus in a view: the same two ends.
        await session.execute(`document.activeElement.blur();`);
        await session.pressKey(Session.TAB, [Session.SHIFT]);
        assert.equal(await focused(), 'cfg-save');
    });
});
