'use strict';
// The page in the real engine, through the test host, with the answers of two
// overlapping actions held and let go in the order that hurts: a drop over a
// drop still being inspected or previewed, a type fetch over an older one.
// The later action has the say; nothing more of the earlier one shows.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withHost } = require('../support/webdriver.js');
const {
    PNG, uploadResult, snapshot, waitForStatus, waitForCfgStatus, drop, clickId, typeInto, argsOf, trackCalls,
    waitForPageCall, waitForPageSettled,
} = require('./page_helpers.js');

// Runs one case of a table on a page that others share, and lets go of its
// held answers whatever happens: the next case starts with nothing pending.
async function settled(session, release, holds, body) {
    try {
        await body();
    } finally {
        holds.forEach(release);
        await waitForPageSettled(session);
    }
}

// A real image, told apart from the other drop's by a parameter of its data URL.
function picture(id) {
    return `data:image/png;name=${id};base64,${PNG.toString('base64')}`;
}

function refusal(name) {
    return `Format non pris en charge (${name}) : seuls les fichiers JPEG, PNG et PDF sont acceptés.`;
}

// A is dropped and held at one command, or refused by its inspection; so is
// B, or held at its upload; then one of the two held answers goes first.
const held = (stage) => (stage === 'refused' ? 'inspect_file' : stage);
const told = (stage) => (stage === 'refused' ? 'refused' : `held at ${stage}`);
const DROP_CASES = [];
for (const a of ['inspect_file', 'refused', 'preview_file']) {
    for (const b of ['inspect_file', 'preview_file', 'upload_file', 'refused']) {
        for (const staleFirst of [true, false]) {
            DROP_CASES.push({
                a, b, staleFirst, heldA: held(a), heldB: held(b),
                name: `A ${told(a)}, B ${told(b)}, A's answer ${staleFirst ? 'first' : 'last'}`,
            });
        }
    }
}

function dropFiles(index, c) {
    const a = c.a === 'refused' ? `a${index}.txt` : `a${index}.png`;
    const b = c.b === 'refused' ? `b${index}.txt` : `b${index}.png`;
    return { a, b, A: `/drops/${a}`, B: `/drops/${b}` };
}

function dropAnswers() {
    const answers = { inspect_file: [], preview_file: [], upload_file: [] };
    for (const [index, c] of DROP_CASES.entries()) {
        const { a, b, A, B } = dropFiles(index, c);
        const holdA = (name) => (name === c.heldA ? { hold: `${index} A` } : {});
        const holdB = (name) => (name === c.heldB ? { hold: `${index} B` } : {});
        answers.inspect_file.push(
            {
                args: { path: A },
                ...(c.a === 'refused' ? { error: refusal(a) } : { result: { filename: a, idno: `A${index}`, size: 1 } }),
                ...holdA('inspect_file'),
            },
            {
                args: { path: B },
                ...(c.b === 'refused' ? { error: refusal(b) } : { result: { filename: b, idno: `B${index}`, size: 1 } }),
                ...holdB('inspect_file'),
            });
        answers.preview_file.push(
            { args: { path: A }, result: picture(`A${index}`), ...holdA('preview_file') },
            { args: { path: B }, result: picture(`B${index}`), ...holdB('preview_file') });
        // An upload of A is a fault; it answers at once all the same.
        answers.upload_file.push(
            { args: { path: A }, result: uploadResult({ idno: `A${index}` }) },
            { args: { path: B }, result: uploadResult({ idno: `B${index}` }), ...holdB('upload_file') });
    }
    return answers;
}

test('a later drop supersedes one still being inspected or previewed', async (t) => {
    await withHost({ answers: dropAnswers() }, async ({ session, calls, release }) => {
        await trackCalls(session);
        const namesFor = (path) => calls().filter((call) => call.args && call.args.path === path).map((call) => call.name);
        // The cases follow one another on the same page, as drops do.
        for (const [index, c] of DROP_CASES.entries()) {
            await t.test(c.name, () => settled(session, release, [`${index} A`, `${index} B`], async () => {
                const { b, A, B } = dropFiles(index, c);
                await drop(session, [A]);
                await waitForPageCall(session, c.heldA, { path: A });
                await drop(session, [B]);
                await waitForPageCall(session, c.heldB, { path: B });

                const outcome = c.b === 'refused' ? refusal(b) : `Média envoyé : objet B${index} créé (ouvrir l'objet).`;
                const staleAnswer = async () => {
                    const before = await snapshot(session);
                    release(`${index} A`);
                    await waitForPageCall(session, c.heldA, { path: A }, true);
                    assert.deepEqual(await snapshot(session), before, 'the page after A\'s answer');
                };
                if (c.staleFirst) {
                    await staleAnswer();
                    release(`${index} B`);
                    await waitForStatus(session, outcome);
                } else {
                    release(`${index} B`);
                    await waitForStatus(session, outcome);
                    await staleAnswer();
                }

                const state = await snapshot(session);
                if (c.b === 'refused') {
                    assert.equal(state.statusClass, 'status-error');
                    assert.deepEqual([state.fileShown, state.hintShown, state.zone, state.background], [false, true, '', '']);
                    assert.equal(state.buttonDisabled, true);
                    assert.deepEqual(namesFor(B), ['inspect_file']);
                } else {
                    assert.equal(state.statusClass, 'status-success');
                    assert.deepEqual([state.file, state.idno, state.zone], [b, `B${index}`, 'has-image']);
                    assert.ok(state.background.includes(`name=B${index};`), state.background);
                    assert.deepEqual([state.button, state.buttonDisabled], ['Uploader', false]);
                    assert.deepEqual(namesFor(B), ['inspect_file', 'preview_file', 'upload_file']);
                    assert.deepEqual(argsOf(calls, 'upload_file').filter((args) => args.path === B),
                        [{ path: B, idno: `B${index}` }]);
                }
                // Nothing of A after its held call: no preview, no upload.
                assert.deepEqual(namesFor(A), c.a === 'preview_file' ? ['inspect_file', 'preview_file'] : ['inspect_file']);
            }));
        }
    });
});

test('a drop of two files leaves a drop still being inspected or previewed to its upload', async (t) => {
    const stages = ['inspect_file', 'preview_file'];
    const answers = { inspect_file: [], preview_file: [], upload_file: [] };
    for (const stage of stages) {
        const A = `/drops/${stage}.png`;
        const hold = (name) => (name === stage ? { hold: stage } : {});
        answers.inspect_file.push({ args: { path: A }, result: { filename: `${stage}.png`, idno: stage, size: 1 }, ...hold('inspect_file') });
        answers.preview_file.push({ args: { path: A }, result: picture(stage), ...hold('preview_file') });
        answers.upload_file.push({ args: { path: A }, result: uploadResult({ idno: stage }) });
    }
    await withHost({ answers }, async ({ session, calls, release }) => {
        await trackCalls(session);
        for (const stage of stages) {
            await t.test(`held at ${stage}`, () => settled(session, release, [stage], async () => {
                const A = `/drops/${stage}.png`;
                await drop(session, [A]);
                await waitForPageCall(session, stage, { path: A });
                await drop(session, ['/drops/x.png', '/drops/y.png']);
                await waitForStatus(session, 'Déposez un seul fichier à la fois.');
                release(stage);
                await waitForStatus(session, `Média envoyé : objet ${stage} créé (ouvrir l'objet).`);
                const state = await snapshot(session);
                assert.deepEqual([state.file, state.idno, state.zone], [`${stage}.png`, stage, 'has-image']);
                assert.ok(state.background.includes(`name=${stage};`), state.background);
                assert.deepEqual(argsOf(calls, 'upload_file').filter((args) => args.path === A), [{ path: A, idno: stage }]);
            }));
        }
    });
});

const [OLD, MID, NEW] = ['old', 'mid', 'new'].map((word) => `https://${word}.example/tq`);
const STORED = {
    url: OLD, login: 'webservices', password: 'secret', object_type: '', representation_type: '', import_path: '',
};

const OLD_TYPES = {
    object_types: [{ code: 'old_photo', name: 'Photo' }],
    representation_types: [{ code: 'old_img', name: '' }],
};
const NEW_TYPES = {
    object_types: [{ code: 'new_object', name: 'Objet' }, { code: 'new_photo', name: 'Photo' }],
    representation_types: [{ code: 'new_img', name: 'Image' }],
};

function typeLists(session) {
    return session.execute(`return ['cfg-object-type', 'cfg-rep-type'].map((id) =>
        [...document.getElementById(id).options].map((o) => [o.value, o.selected]));`);
}

// The fetch held late is the one of the opening view, with the stored
// address, or of a first save, with an address typed before the last one; it
// answers before or after the latest fetch, the last save's.
const TYPE_CASES = [
    { name: 'the opening fetch answers after the save\'s', firstSave: false, staleFirst: false },
    { name: 'the opening fetch answers while the save\'s runs', firstSave: false, staleFirst: true },
    { name: 'a first save\'s fetch fails after the second save\'s has answered', firstSave: true, staleFirst: false },
    { name: 'a first save\'s fetch fails while the second save\'s runs', firstSave: true, staleFirst: true },
];

for (const c of TYPE_CASES) {
    test(`type lists: ${c.name}`, async () => {
        const stale = c.firstSave ? MID : OLD;
        const saves = c.firstSave ? [MID, NEW] : [NEW];
        const held = (url) => (url === stale ? { hold: 'stale' } : url === NEW ? { hold: 'latest' } : {});
        const answers = {
            get_settings: { result: STORED },
            save_settings: { result: null },
            fetch_types: [
                { args: { settings: { url: OLD } }, result: OLD_TYPES, ...held(OLD) },
                { args: { settings: { url: MID } }, error: 'Types indisponibles : 504 Gateway Timeout', ...held(MID) },
                { args: { settings: { url: NEW } }, result: NEW_TYPES, ...held(NEW) },
            ],
        };
        await withHost({ answers }, async ({ session, calls, release }) => {
            await trackCalls(session);
            await clickId(session, 'settings-btn');
            await waitForPageCall(session, 'fetch_types', { settings: { url: OLD } }, stale !== OLD);
            const shown = await typeLists(session);
            for (const url of saves) {
                await typeInto(session, 'cfg-url', url);
                await clickId(session, 'cfg-save');
                await waitForPageCall(session, 'fetch_types', { settings: { url } });
            }

            const lookOf = async () => ({ lists: await typeLists(session), ...(await snapshot(session)) });
            const staleAnswer = async () => {
                const before = await lookOf();
                release('stale');
                await waitForPageCall(session, 'fetch_types', { settings: { url: stale } }, true);
                assert.deepEqual(await lookOf(), before, 'the page after the stale answer');
            };
            if (c.staleFirst) {
                await staleAnswer();
                release('latest');
                await waitForCfgStatus(session, 'Réglages enregistrés — types chargés.');
            } else {
                release('latest');
                await waitForCfgStatus(session, 'Réglages enregistrés — types chargés.');
                await staleAnswer();
            }

            assert.equal((await snapshot(session)).cfgStatusClass, 'status-success');
            assert.deepEqual(await typeLists(session),
                [[['new_object', true], ['new_photo', false]], [['new_img', true]]]);
            // Each save stored the form as it stood, the last one with the new
            // instance's types; no save followed the stale answer.
            const selected = shown.map((options) => (options.find(([, on]) => on) || [''])[0]);
            const form = (url, [object_type, representation_type]) =>
                ({ settings: { ...STORED, url, object_type, representation_type } });
            assert.deepEqual(argsOf(calls, 'save_settings'),
                [...saves.map((url) => form(url, selected)), form(NEW, ['new_object', 'new_img'])]);
        });
    });
}
