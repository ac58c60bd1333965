import assert from 'node:assert/strict';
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
