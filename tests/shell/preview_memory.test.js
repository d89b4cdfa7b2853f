'use strict';
// A day of previews in one window: each preview's data URL crosses the
// bridge as one answer of about 7 MiB, and the window process must let go of
// it once the engine has taken it. The page drops, inspects, previews and
// uploads as it does for a real drop; the upload fails at once, as it would
// without settings.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { withHost } = require('../support/webdriver.js');
const { descendants, command, lowestResidentKiB, releasedAtOnce } = require('../support/processes.js');
const { eventually } = require('../page/page_helpers.js');

const PREVIEWS = 20;
const IMAGE_BYTES = 5 * 1024 * 1024;
// Below one data URL: a single preview kept of the eighteen would show.
const ALLOWED_GROWTH_KIB = 4 * 1024;

test('twenty previews of a 5 MiB JPEG leave the window process as large as after the second', async () => {
    await withHost({ answers: { upload_file: { error: 'envoi arrêté' } }, env: releasedAtOnce }, async ({ session, sandbox, calls }) => {
        // The window process never decodes it: a JPEG start and noise will do.
        const image = path.join(sandbox.root, 'INV-7.jpg');
        fs.writeFileSync(image, Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), crypto.randomBytes(IMAGE_BYTES - 4)]));
        const urlLength = 'data:image/jpeg;base64,'.length + 4 * Math.ceil(IMAGE_BYTES / 3);
        // The window is the test host that the driver started.
        const host = descendants(session.driver.pid).find((pid) => command(pid) === 'lumidrop_test_h');
        assert.ok(host, 'no test host among the driver\'s processes');
        const uploads = () => calls().filter((call) => call.name === 'upload_file').length;
        let second;
        for (let round = 1; round <= PREVIEWS; ++round) {
            await session.emit('shell://drag-drop', { paths: [image] });
            // The page asks for the upload once the preview shows; the round
            // ends with its answer.
            await eventually(() => uploads() === round, `upload ${round}`, 60000);
            await session.waitFor(`
                const zone = document.getElementById('dropzone');
                return document.getElementById('status').textContent === 'envoi arrêté' &&
                    zone.classList.contains('has-image') && zone.style.backgroundImage.length >= arguments[0];`,
            [urlLength], 60000, `preview ${round} and the end of its upload`);
            if (round === 2) {
                second = await lowestResidentKiB(host, 2000);
            }
        }
        const last = await lowestResidentKiB(host, 15000, second + ALLOWED_GROWTH_KIB);
        assert.ok(second > 0 && last > 0, 'the test host ended during the previews');
        assert.ok(last - second <= ALLOWED_GROWTH_KIB,
            `resident after the 2nd preview ${second} KiB, after the ${PREVIEWS}th ${last} KiB`);
    });
});
