import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { call, create_user, sign_in, start_service, temp_dir } from './helpers.ts';

test('with --state-dir a second start finds the same accounts, sessions, notifications and settings', async () => {
  const dir = temp_dir('stand-in-state');
  try {
    const first = await start_service(['--state-dir', dir.path]);
    await create_user(first, { username: 'kalici', password: 'parola123', twoFactor: { code: '555555' } });
    const pendingToken = (await call(first, 'POST', '/api/auth/login', { body: { username: 'kalici', password: 'parola123' } })).body.pendingToken;
    const verified = await call(first, 'POST', '/api/auth/2fa/verify', { body: { pendingToken, code: '555555', trustDevice: true } });
    const { token, trustToken } = verified.body;
    await call(first, 'POST', '/__control/notifications', { body: { username: 'kalici', type: 'reminder', title: 'Unutma' } });
    await call(first, 'POST', '/__control/modules', { body: ['media'] });
    assert.equal(await first.stop(), 0);

    const file = join(dir.path, 'state.json');
    assert.equal(statSync(file).mode & 0o777, 0o600);
    const text = readFileSync(file, 'utf8');
    for (const secret of ['parola123', token, trustToken]) assert.ok(!text.includes(secret), 'a secret is stored in the clear');

    const second = await start_service(['--state-dir', dir.path]);
    try {
      const me = await call(second, 'GET', '/api/auth/me', { token });
      assert.equal(me.body.username, 'kalici');
      const trusted = await call(second, 'POST', '/api/auth/login', { body: { username: 'kalici', password: 'parola123', trustToken } });
      assert.equal(typeof trusted.body.token, 'string');
      const page = await call(second, 'GET', '/api/notifications', { token });
      assert.deepEqual(page.body.items.map((item: any) => item.title), ['Unutma']);
      assert.deepEqual((await call(second, 'GET', '/api/app-modules')).body, ['media']);
      // New records continue the numbering instead of reusing ids.
      const next = await create_user(second, { username: 'ikinci', password: 'parola123' });
      assert.equal(next.id, me.body.id + 1);
    } finally {
      assert.equal(await second.stop('SIGINT'), 0);
    }
    // Standard output carries the one line that scripts read, nothing else.
    assert.equal(second.stdout(), `LISTENING ${second.port}\n`);
  } finally {
    dir.remove();
  }
});

test('--demo creates the demo account once; without --state-dir nothing outlives the process', async () => {
  const dir = temp_dir('stand-in-demo');
  try {
    for (let run = 0; run < 2; run++) {
      const service = await start_service(['--demo', '--state-dir', dir.path]);
      try {
        const token = await sign_in(service, 'demo', 'demo12345');
        assert.equal((await call(service, 'GET', '/api/auth/me', { token })).body.id, 1, `run ${run}`);
        assert.match(service.stderr(), /demo12345/);
        // The profile and the file manager tell the demo account the same limit, at every start.
        const quota = (await call(service, 'GET', '/api/storage/quota', { token })).body;
        const usage = (await call(service, 'GET', '/api/usage', { token })).body;
        assert.deepEqual([quota.totalBytes, usage.storage.quotaMb], [2 ** 30, 1024], `run ${run}`);
      } finally {
        await service.stop();
      }
    }
    const memory = await start_service();
    await create_user(memory, { username: 'gecici', password: 'parola123' });
    await memory.stop();
    const fresh = await start_service();
    try {
      assert.equal((await call(fresh, 'POST', '/api/auth/login', { body: { username: 'gecici', password: 'parola123' } })).status, 401);
    } finally {
      await fresh.stop();
    }
  } finally {
    dir.remove();
  }
});

test('a state file that is not a JSON object stops the start instead of being overwritten', async () => {
  const dir = temp_dir('stand-in-broken');
  try {
    writeFileSync(join(dir.path, 'state.json'), '[1, 2');
    await assert.rejects(start_service(['--state-dir', dir.path]), /exited with 1/);
    assert.equal(readFileSync(join(dir.path, 'state.json'), 'utf8'), '[1, 2');
  } finally {
    dir.remove();
  }
});

test('with --state-dir the committed blocks outlive a restart: versions and blocks still download', async () => {
  const dir = temp_dir('stand-in-blocks');
  try {
    const bytes = Buffer.concat([Buffer.alloc(4 * 1024 * 1024, 7), Buffer.from('son parça')]);
    const pieces = [bytes.subarray(0, 4 * 1024 * 1024), bytes.subarray(4 * 1024 * 1024)];
    const sha = (b: Buffer) => createHash('sha256').update(b).digest('hex');
    const first = await start_service(['--state-dir', dir.path]);
    let token: string;
    let headers: Record<string, string>;
    let versionId: number;
    try {
      await create_user(first, { username: 'bloklu', password: 'parola123' });
      token = await sign_in(first, 'bloklu', 'parola123');
      const made = await call(first, 'POST', '/api/sync/devices', { token, body: { name: 'PC', platform: 'linux', fingerprint: 'd'.repeat(64) } });
      headers = { 'X-Sync-Device': String(made.body.device.id), 'X-Sync-Key': made.body.deviceKey };
      for (const piece of pieces) {
        const put = await fetch(`${first.base}/api/sync/blocks/${sha(piece)}`, {
          method: 'PUT',
          headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/octet-stream', ...headers },
          body: piece,
        });
        assert.equal(put.status, 200);
      }
      const change = { path: 'Belgeler/büyük.bin', kind: 'file', size: bytes.length, hash: sha(bytes), blocks: pieces.map(sha), mtime: '2026-01-02T03:04:05Z' };
      const committed = await call(first, 'POST', '/api/sync/commit', { token, headers, body: { targetDeviceId: null, changes: [change] } });
      assert.equal(committed.body.results[0].status, 'ok');
      versionId = committed.body.results[0].versionId;
    } finally {
      assert.equal(await first.stop(), 0);
    }

    const second = await start_service(['--state-dir', dir.path]);
    try {
      const got = Buffer.from(await (await fetch(`${second.base}/api/sync/versions/${versionId}/download`, { headers: { Authorization: `Bearer ${token}`, ...headers } })).arrayBuffer());
      assert.ok(got.equals(bytes), 'the version downloads with its bytes after the restart');
      const block = await fetch(`${second.base}/api/sync/blocks/${sha(pieces[1]!)}`, { headers: { Authorization: `Bearer ${token}`, ...headers } });
      assert.equal(block.status, 200);
      assert.ok(Buffer.from(await block.arrayBuffer()).equals(pieces[1]!));
      const check = await call(second, 'POST', '/api/sync/blocks/check', { token, headers, body: { hashes: pieces.map(sha) } });
      assert.deepEqual(check.body, { missing: [] });
    } finally {
      assert.equal(await second.stop(), 0);
    }
  } finally {
    dir.remove();
  }
});
