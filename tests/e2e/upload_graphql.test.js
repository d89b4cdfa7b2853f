'use strict';
// A GraphQL instance, end to end through the window: the drop starts the
// upload, the object and the representation are created, the file reaches
// the tus store whole, and app.log tells it in order without a secret.
const test = require('node:test');
const assert = require('node:assert/strict');
const { FIVE_MIB, jpegOfSize, uploadThroughWindow, assertNoSecrets } = require('./upload_run.js');

test('a dropped 5 MiB JPEG becomes an object with its representation, and the page links to it', async () => {
    const bytes = jpegOfSize(FIVE_MIB);
    const { base, details, report, files, log } = await uploadThroughWindow({
        fake: { binary: process.env.LUMIDROP_FAKE_GRAPHQL, args: [] },
        // The address as a user may paste it: the probe and every call go to the bare base.
        settings: (url, fake) => [`${url}/service.php/`, fake.login, fake.password, 'physical_object', 'front', ''],
        fileName: 'INV-2026-042.jpg',
        bytes,
    });

    assert.equal(report.objects.length, 1, JSON.stringify(report.objects));
    assert.deepEqual(report.objects[0], { id: report.objects[0].id, idno: 'INV-2026-042', type: 'physical_object' });
    assert.equal(report.uploads.length, 1, JSON.stringify(report.uploads));
    const [upload] = report.uploads;
    assert.equal(upload.length, FIVE_MIB);
    assert.match(upload.file_name, /^\.\d+_INV-2026-042\.jpg\.part$/);
    assert.ok(files[`upload-${upload.id}.bin`].equals(bytes), 'the stored bytes differ from the file');
    const media = `/srv/tessarion/import/${upload.file_name.slice(1, -'.part'.length)}`;
    assert.equal(report.representations.length, 1, JSON.stringify(report.representations));
    assert.deepEqual(report.representations[0], {
        id: report.representations[0].id, type: 'front', label: 'INV-2026-042', media, object_id: report.objects[0].id,
    });

    assert.deepEqual(log.lines, [
        'Sonde GraphQL (Auth) : HTTP 200 OK, graphql=true',
        'Backend retenu : GraphQL v2',
        'GraphQL Auth : HTTP 200 OK',
        'GraphQL Search : HTTP 200 OK',
        'GraphQL Edit : HTTP 200 OK',
        'tus : GET login -> HTTP 200 OK',
        `tus : POST DoLogin -> HTTP 200 OK (URL finale : ${base}/index.php/Dashboard)`,
        'tus : POST session -> HTTP 200 OK',
        'tus : POST create -> HTTP 201 Created',
        'tus : PATCH -> HTTP 204 No Content',
        'tus : POST complete -> 200 OK',
        `tus : terminé, media_ref = ${media}`,
        'GraphQL Edit : HTTP 200 OK',
    ]);
    assertNoSecrets(log.text, details.secrets);
    // The session key holds "&" and "=": no part of it before them either.
    for (const secret of details.secrets) {
        for (const piece of secret.split(/[&=]/).filter((part) => part.length >= 6)) {
            assert.equal(log.text.includes(piece), false, `app.log holds ${piece}`);
        }
    }
});
