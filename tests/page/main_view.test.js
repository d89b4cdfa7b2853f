'use strict';
// The page in the real engine, through the test host: the main view's layout and
// its flows from a drop to the upload's outcome, with their exact texts.
// The file checks and the preview are the real commands on files of the
// test's own; the commands that need a server, the settings store or a
// browser answer from the host's script.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withHost, sleep } = require('../support/webdriver.js');
const {
    PNG, RED, GREEN, WHITE, uploadResult, snapshot, waitForStatus, drop,
    clickId, rectOf, typeInto, names, waitForCall, argsOf, writeFile,
} = require('./page_helpers.js');

test('at load: header, main view and drop zone in place, nothing to upload', async () => {
    await withHost({}, async ({ session }) => {
        const layout = await session.execute(`
            const rect = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
            return {
                width: innerWidth, height: innerHeight,
                header: document.querySelector('header').getBoundingClientRect().height,
                zone: rect('dropzone'), main: rect('main-view'),
                idno: rect('idno'), button: rect('upload-btn'),
                scrolls: document.documentElement.scrollHeight > innerHeight,
            };`);
        assert.deepEqual([layout.width, layout.height], [360, 472]);
        assert.equal(layout.header, 44);
        assert.deepEqual([layout.zone.x, layout.zone.y, layout.zone.width, layout.zone.height], [30, 44, 300, 300]);
        assert.deepEqual([layout.idno.y, layout.idno.height], [356, 40]);
        assert.deepEqual([layout.button.y, layout.button.height], [408, 40]);
        assert.equal(layout.main.bottom, 448);
        assert.equal(layout.scrolls, false);

        const state = await snapshot(session);
        assert.equal(state.view, 'main-view');
        assert.equal(state.buttonDisabled, true);
        assert.equal(state.button, 'Uploader');
        assert.equal(state.fileShown, false);
        assert.equal(state.hintShown, true);
        assert.equal(state.iconShown, true);
        assert.equal(state.pdfShown, false);
        assert.equal(state.status, '');
        // The empty status line takes no room; the hint breaks after its first line.
        assert.equal(await session.execute(
            `return getComputedStyle(document.getElementById('status')).display;`), 'none');
        assert.equal(await session.text(await session.find('#dropzone-text')),
            'Déposez une image\n(JPEG, PNG ou PDF, 5 Mo max)');
    });
});

test('a dropped image is inspected, previewed and uploaded at once', async () => {
    const answers = {
        upload_file: [
            { result: uploadResult({ idno: '2019.12.3', representation_id: 42 }), hold: 'upload' },
            { error: 'Réglages incomplets : renseignez l\'adresse, le login et le mot de passe via l\'icône réglages.' },
        ],
        open_url: { result: null },
    };
    await withHost({ answers }, async ({ session, sandbox, calls, release }) => {
        const file = writeFile(sandbox, '2019.12.3 face.png', PNG);
        await session.emit('shell://drag-enter', { paths: [file], position: { x: 180, y: 200 } });
        await session.waitFor(`return document.getElementById('dropzone').classList.contains('dragover');`);
        await drop(session, [file]);

        // While the upload runs.
        await waitForStatus(session, 'Connexion à Tessarion…');
        let state = await snapshot(session);
        assert.equal(state.statusClass, '');
        assert.equal(state.button, 'Envoi en cours…');
        assert.equal(state.buttonDisabled, true);
        assert.equal(state.file, '2019.12.3 face.png');
        // The name is set and no longer hidden, but the preview covers it.
        assert.equal(state.fileHidden, false);
        assert.equal(state.fileShown, false);
        assert.equal(state.hintShown, false);
        assert.equal(state.idno, '2019.12.3');
        assert.equal(state.zone, 'has-image');
        assert.ok(state.background.startsWith('url("data:image/png;base64,'), state.background);
        assert.equal(state.iconShown, false);
        assert.equal(state.pdfShown, false);

        // A drop while the upload runs changes nothing but the drag-over mark.
        await session.emit('shell://drag-enter', { paths: [file], position: { x: 180, y: 200 } });
        await drop(session, [file]);
        await sleep(200);
        assert.deepEqual(names(calls), ['inspect_file', 'preview_file', 'upload_file']);
        assert.equal((await snapshot(session)).zone, 'has-image');
        assert.deepEqual(argsOf(calls, 'upload_file'), [{ path: file, idno: '2019.12.3' }]);

        release('upload');
        await waitForStatus(session, 'Média envoyé : objet 2019.12.3 créé (représentation #42).');
        state = await snapshot(session);
        assert.equal(state.statusClass, 'status-success');
        assert.deepEqual(state.link, { text: 'représentation #42', title: 'Ouvrir l\'objet dans Tessarion', href: '#' });
        // Over a preview the message is white on the dark band.
        assert.equal(state.statusColor, WHITE);
        assert.equal(state.statusBand, 'rgba(0, 0, 0, 0.78)');
        assert.equal(state.button, 'Uploader');
        assert.equal(state.buttonDisabled, false);

        // The link opens the editor through the application, the page stays.
        await session.click(await session.find('#status a'));
        await waitForCall(calls, 'open_url');
        assert.deepEqual(argsOf(calls, 'open_url'), [{ url: uploadResult({}).editor_url }]);
        assert.equal(await session.url(), 'lumidrop://localhost/index.html');

        // The same file goes again with the number as the field now holds it;
        // white space alone disables the button.
        await typeInto(session, 'idno', '   ');
        assert.equal((await snapshot(session)).buttonDisabled, true);
        await typeInto(session, 'idno', '  2019.12.3-b ');
        assert.equal((await snapshot(session)).buttonDisabled, false);
        await clickId(session, 'upload-btn');
        await waitForStatus(session, answers.upload_file[1].error);
        state = await snapshot(session);
        assert.equal(state.statusClass, 'status-error');
        assert.equal(state.statusColor, WHITE);
        assert.equal(state.buttonDisabled, false);
        assert.equal(state.file, '2019.12.3 face.png');
        assert.deepEqual(argsOf(calls, 'upload_file')[1], { path: file, idno: '2019.12.3-b' });
    });
});

test('a PDF shows its pictogram; an existing object links to "ouvrir l\'objet"', async () => {
    const answers = {
        upload_file: { result: uploadResult({ idno: 'INV-042', object_created: false, representation_id: 0 }) },
    };
    await withHost({ answers }, async ({ session, sandbox, calls }) => {
        const file = writeFile(sandbox, 'INV-042.PDF', '%PDF-1.4\n');
        await drop(session, [file]);
        await waitForStatus(session, 'Média envoyé : objet INV-042 existant (ouvrir l\'objet).');
        const state = await snapshot(session);
        assert.equal(state.zone, 'is-pdf');
        assert.equal(state.background, '');
        assert.equal(state.pdfShown, true);
        assert.equal(state.iconShown, false);
        assert.equal(state.fileShown, false);
        assert.equal(state.link.text, 'ouvrir l\'objet');
        assert.equal(state.statusColor, WHITE);
        // The pictogram takes 88 % of the zone's inner height, centred.
        const icon = await rectOf(session, 'dropzone-pdf-icon');
        assert.ok(Math.abs(icon.height - 0.88 * 296) < 1, `height ${icon.height}`);
        assert.ok(Math.abs(icon.x + icon.width / 2 - 180) < 1, `x ${icon.x}`);
        assert.deepEqual(names(calls), ['inspect_file', 'preview_file', 'upload_file']);
    });
});

test('refused drops: several files, a file of another kind, a preview that fails', async () => {
    const answers = {
        preview_file: { error: 'Lecture du fichier impossible : boom' },
        upload_file: { result: uploadResult({ idno: 'A' }) },
    };
    await withHost({ answers }, async ({ session, sandbox, calls }) => {
        const image = writeFile(sandbox, 'A 1.2.jpg', PNG);
        const other = writeFile(sandbox, 'notes.txt', 'x');

        // A drop is handled in whichever view is shown, without switching.
        await clickId(session, 'help-btn');
        await drop(session, [image]);
        await waitForStatus(session, 'Média envoyé : objet A créé (ouvrir l\'objet).');
        let state = await snapshot(session);
        assert.equal(state.view, 'help-view');
        // Without a preview the zone keeps its plain look, and the upload still ran.
        assert.equal(state.zone, '');
        assert.equal(state.fileShown, true);
        assert.equal(state.iconShown, true);
        assert.equal(state.statusColor, GREEN);
        await clickId(session, 'help-close');

        await drop(session, [image, other]);
        await waitForStatus(session, 'Déposez un seul fichier à la fois.');
        state = await snapshot(session);
        assert.equal(state.statusClass, 'status-error');
        assert.equal(state.statusColor, RED);
        assert.equal(state.file, 'A 1.2.jpg');
        assert.equal(state.fileShown, true);
        assert.equal(state.idno, 'A');
        assert.equal(state.buttonDisabled, false);

        // An empty drop is ignored.
        await drop(session, []);
        await session.emit('shell://drag-drop', {});

        await typeInto(session, 'idno', 'typed by hand');
        await drop(session, [other]);
        await waitForStatus(session,
            'Format non pris en charge (notes.txt) : seuls les fichiers JPEG, PNG et PDF sont acceptés.');
        state = await snapshot(session);
        assert.equal(state.statusClass, 'status-error');
        assert.equal(state.fileShown, false);
        assert.equal(state.hintShown, true);
        assert.equal(state.zone, '');
        assert.equal(state.buttonDisabled, true);
        assert.equal(state.idno, 'typed by hand');
        assert.deepEqual(names(calls),
            ['inspect_file', 'preview_file', 'upload_file', 'inspect_file']);
        // The drag-over mark comes and goes with the drag.
        await session.emit('shell://drag-enter', { paths: [image], position: { x: 1, y: 1 } });
        await session.waitFor(`return document.getElementById('dropzone').classList.contains('dragover');`);
        await session.emit('shell://drag-leave', null);
        await session.waitFor(`return !document.getElementById('dropzone').classList.contains('dragover');`);
    });
});

test('the look of states: long names, disabled button, start-up veil', async () => {
    const answers = {
        preview_file: { error: 'Lecture du fichier impossible : boom' },
        upload_file: { error: 'Fichier inaccessible : No such file or directory', hold: 'upload' },
    };
    await withHost({ answers }, async ({ session, sandbox, release }) => {
        const look = () => session.execute(`
            const style = (id) => getComputedStyle(document.getElementById(id));
            const file = document.getElementById('dropzone-file');
            const veil = getComputedStyle(document.body, '::before');
            return {
                buttonOpacity: style('upload-btn').opacity,
                buttonCursor: style('upload-btn').cursor,
                fileWidth: file.getBoundingClientRect().width,
                fileHeight: file.getBoundingClientRect().height,
                fileCut: file.scrollWidth > file.clientWidth && style('dropzone-file').textOverflow === 'ellipsis',
                veil: [veil.animationName, veil.pointerEvents, veil.position, veil.zIndex],
                icon: style('dropzone-icon').animationName,
            };`);
        let state = await look();
        assert.equal(state.buttonOpacity, '0.45');
        assert.equal(state.buttonCursor, 'default');
        assert.deepEqual(state.veil, ['intro-fade', 'none', 'fixed', '1000']);
        assert.equal(state.icon, 'icon-reveal');

        const name = `${'INV-2024-0001 '.repeat(6)}vue de face.jpg`;
        await drop(session, [writeFile(sandbox, name, PNG)]);
        await waitForStatus(session, 'Connexion à Tessarion…');
        state = await look();
        // One line of 12 px text, cut at 260 px.
        assert.ok(state.fileWidth <= 260 && state.fileWidth > 200, `width ${state.fileWidth}`);
        assert.ok(state.fileHeight < 24, `height ${state.fileHeight}`);
        assert.equal(state.fileCut, true);
        assert.equal(state.buttonOpacity, '0.45');
        release('upload');
        await waitForStatus(session, answers.upload_file.error);
        assert.equal((await look()).buttonOpacity, '1');
    });
});

test('a long word in the status line breaks inside it, with and without a preview', async () => {
    const unbroken = `/srv/import/${'0123456789'.repeat(12)}.png`;
    const answers = { upload_file: { error: `Fichier inaccessible : ${unbroken}` } };
    await withHost({ answers }, async ({ session, sandbox }) => {
        // The text itself, not only its box: a word that cannot break runs
        // out of a box of any width.
        const extent = () => session.execute(`
            const status = document.getElementById('status');
            const range = document.createRange();
            range.selectNodeContents(status);
            const text = range.getBoundingClientRect();
            const zone = document.getElementById('dropzone').getBoundingClientRect();
            return { box: status.getBoundingClientRect().width, text: text.width,
                     inside: text.left >= zone.left && text.right <= zone.right, overflow: status.scrollWidth > status.clientWidth };`);

        // A refused file whose name has no blank: the real check quotes it.
        const name = `${'n'.repeat(200)}.txt`;
        await drop(session, [writeFile(sandbox, name, 'x')]);
        await waitForStatus(session,
            `Format non pris en charge (${name}) : seuls les fichiers JPEG, PNG et PDF sont acceptés.`, 'the refusal');
        let state = await extent();
        assert.ok(state.box <= 260 && state.text <= 260, JSON.stringify(state));
        assert.deepEqual([state.inside, state.overflow], [true, false], JSON.stringify(state));

        // Over a preview, on the band.
        await drop(session, [writeFile(sandbox, 'INV-1.png', PNG)]);
        await waitForStatus(session, answers.upload_file.error);
        assert.equal((await snapshot(session)).zone, 'has-image');
        state = await extent();
        assert.deepEqual([state.inside, state.overflow], [true, false], JSON.stringify(state));
    });
});
