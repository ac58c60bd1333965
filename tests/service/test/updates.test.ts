import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { parse_range } from '../src/routes/updates.ts';
import { call, start_service, type RunningService } from './helpers.ts';

test('byte ranges', () => {
  const cases: [string | undefined, number, ReturnType<typeof parse_range>][] = [
    [undefined, 10, undefined],
    ['bytes=0-', 10, { start: 0, end: 9 }],
    ['bytes=3-', 10, { start: 3, end: 9 }],
    ['bytes=3-5', 10, { start: 3, end: 5 }],
    ['bytes=3-99', 10, { start: 3, end: 9 }],
    ['bytes=-4', 10, { start: 6, end: 9 }],
    ['bytes=-40', 10, { start: 0, end: 9 }],
    ['bytes=10-', 10, null],
    ['bytes=5-3', 10, null],
    ['bytes=-0', 10, null],
    ['bytes=0-1,4-5', 10, undefined],
    ['items=0-1', 10, undefined],
    ['bytes=-', 10, undefined],
  ];
  for (const [header, size, expected] of cases) assert.deepEqual(parse_range(header, size), expected, String(header));
});

describe('update check, manifest and packages', () => {
  let service: RunningService;
  before(async () => {
    service = await start_service();
  });
  after(async () => {
    await service.stop();
  });

  test('the check answers no update until the control sets an answer', async () => {
    const path = '/api/app/updates/check?current=0.1.2&platform=linux-x86_64';
    assert.deepEqual((await call(service, 'GET', path)).body, { updateAvailable: false });
    const check = { updateAvailable: true, version: '0.2.0', pubDate: '2026-03-01T00:00:00Z', notes: '# Yeni', hard: false, minSupported: '0.1.0' };
    assert.equal((await call(service, 'POST', '/__control/update', { body: { check } })).status, 204);
    assert.deepEqual((await call(service, 'GET', path)).body, check);
  });

  test('the manifest and the package files it names are served, with byte ranges', async () => {
    assert.equal((await call(service, 'GET', '/updates/latest.json')).status, 404);
    const contents = Buffer.from('0123456789');
    const manifest = {
      version: '0.2.0',
      platforms: { 'linux-x86_64': { url: `${service.base}/updates/app-0.2.0`, signature: 'sig' } },
    };
    await call(service, 'POST', '/__control/update', { body: { manifest, files: { 'app-0.2.0': contents.toString('base64') } } });
    for (const prefix of ['', '/api']) {
      assert.deepEqual((await call(service, 'GET', `${prefix}/updates/latest.json`)).body, manifest);
    }

    const whole = await fetch(`${service.base}/updates/app-0.2.0`);
    assert.equal(whole.status, 200);
    assert.equal(whole.headers.get('content-length'), '10');
    assert.deepEqual(Buffer.from(await whole.arrayBuffer()), contents);

    const part = await fetch(`${service.base}/updates/app-0.2.0`, { headers: { Range: 'bytes=4-' } });
    assert.equal(part.status, 206);
    assert.equal(part.headers.get('content-range'), 'bytes 4-9/10');
    assert.equal(Buffer.from(await part.arrayBuffer()).toString(), '456789');

    const beyond = await fetch(`${service.base}/updates/app-0.2.0`, { headers: { Range: 'bytes=10-' } });
    assert.equal(beyond.status, 416);
    assert.equal(beyond.headers.get('content-range'), 'bytes */10');

    // A file is removed with null; unknown names are 404.
    await call(service, 'POST', '/__control/update', { body: { files: { 'app-0.2.0': null } } });
    assert.equal((await call(service, 'GET', '/updates/app-0.2.0')).status, 404);
    assert.equal((await call(service, 'GET', '/updates/constructor')).status, 404);
  });

  test('control: bad settings are refused and change nothing', async () => {
    await call(service, 'POST', '/__control/update', { body: { check: { updateAvailable: false } } });
    const bad = [
      { check: [1] },
      { manifest: 'x' },
      { files: { '../x': 'AA==' } },
      { files: { 'latest.json': 'AA==' } },
      { files: { ok: 5 } },
      { check: { updateAvailable: true }, files: { 'a/b': 'AA==' } },
    ];
    for (const body of bad) assert.equal((await call(service, 'POST', '/__control/update', { body })).status, 400, JSON.stringify(body));
    assert.deepEqual((await call(service, 'GET', '/api/app/updates/check')).body, { updateAvailable: false });
  });
});
