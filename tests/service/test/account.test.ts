import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { base32_decode, totp_at } from '../src/totp.ts';
import { call, create_user, sign_in, start_service, type RunningService } from './helpers.ts';

const code_now = (secret: string) => totp_at(base32_decode(secret)!, Date.now() / 1000);

function multipart(fields: [string, string | { name: string; type: string; bytes: Buffer }][]): { body: Buffer; type: string } {
  const boundary = 'xyzBOUNDARY42';
  const chunks: Buffer[] = [];
  for (const [name, value] of fields) {
    if (typeof value === 'string') {
      chunks.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`));
    } else {
      chunks.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"; filename="${value.name}"\r\nContent-Type: ${value.type}\r\n\r\n`));
      chunks.push(value.bytes, Buffer.from('\r\n'));
    }
  }
  chunks.push(Buffer.from(`--${boundary}--\r\n`));
  return { body: Buffer.concat(chunks), type: `multipart/form-data; boundary=${boundary}` };
}

async function post_form(service: RunningService, path: string, token: string, form: ReturnType<typeof multipart>) {
  const answer = await fetch(service.base + path, { method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': form.type }, body: form.body });
  return { status: answer.status, body: (await answer.json()) as any };
}

describe('account', () => {
  let service: RunningService;
  before(async () => {
    service = await start_service();
  });
  after(async () => {
    await service.stop();
  });

  test('the profile is edited, shown publicly unless private, and every change lands in the activity log', async () => {
    await create_user(service, { username: 'profilci', password: 'parola123' });
    await create_user(service, { username: 'bakan', password: 'parola123' });
    const token = await sign_in(service, 'profilci', 'parola123');
    const viewer = await sign_in(service, 'bakan', 'parola123');
    const me = await call(service, 'GET', '/api/auth/me', { token });
    assert.deepEqual([me.body.bio, me.body.isProfilePublic, typeof me.body.lastLoginAt], ['', true, 'string']);

    assert.equal((await call(service, 'PUT', '/api/auth/profile', { token, body: { username: 'ab' } })).status, 400);
    assert.equal((await call(service, 'PUT', '/api/auth/profile', { token, body: { username: 'BAKAN' } })).status, 409);
    const saved = await call(service, 'PUT', '/api/auth/profile', { token, body: { username: 'profilci2', bio: 'Merhaba', isProfilePublic: true, allowGroupInvites: false, allowWorkspaceInvites: true } });
    assert.equal(saved.status, 200);
    const publicView = await call(service, 'GET', '/api/auth/profile/PROFILCI2', { token: viewer });
    assert.deepEqual([publicView.status, publicView.body.username, publicView.body.bio, publicView.body.email], [200, 'profilci2', 'Merhaba', undefined]);

    await call(service, 'PUT', '/api/auth/profile', { token, body: { isProfilePublic: false } });
    assert.equal((await call(service, 'GET', '/api/auth/profile/profilci2', { token: viewer })).status, 404);
    assert.equal((await call(service, 'GET', '/api/auth/profile/profilci2', { token })).status, 200);

    const png = Buffer.from('89504e470d0a1a0a0000', 'hex');
    const refused = await post_form(service, '/api/auth/avatar', token, multipart([['file', { name: 'a.svg', type: 'image/svg+xml', bytes: png }]]));
    assert.equal(refused.status, 400);
    const up = await post_form(service, '/api/auth/avatar', token, multipart([['file', { name: 'a.png', type: 'image/png', bytes: png }]]));
    assert.equal(up.status, 200);
    // Avatars are plain image addresses: served without a token.
    const image = await fetch(`${service.base}/api/auth/avatar/${up.body.avatarFileId}`);
    assert.deepEqual([image.status, image.headers.get('content-type'), Buffer.from(await image.arrayBuffer()).equals(png)], [200, 'image/png', true]);
    assert.equal((await call(service, 'DELETE', '/api/auth/avatar', { token })).status, 204);
    assert.equal((await fetch(`${service.base}/api/auth/avatar/${up.body.avatarFileId}`)).status, 404);

    const activity = await call(service, 'GET', '/api/auth/activity?page=1&pageSize=40', { token });
    assert.deepEqual(activity.body.map((e: { action: string }) => e.action), ['avatar_delete', 'avatar_upload', 'profile_update', 'profile_update']);
  });

  test('password, e-mail and deletion check the password, and deletion the code when two-factor is on', async () => {
    await create_user(service, { username: 'silinen', password: 'parola123', twoFactor: { code: '424242' } });
    const token = await sign_in(service, 'silinen', 'parola123').catch(() => '');
    assert.equal(token, '', 'two-factor accounts do not get a token from the password alone');
    await call(service, 'PATCH', '/__control/users/silinen', { body: { twoFactor: null } });
    const t = await sign_in(service, 'silinen', 'parola123');
    const cases: [string, string, unknown, number][] = [
      ['POST', '/api/auth/change-password', { currentPassword: 'yanlis', newPassword: 'yenisifre1' }, 400],
      ['POST', '/api/auth/change-password', { currentPassword: 'parola123', newPassword: 'kisa' }, 400],
      ['POST', '/api/auth/change-password', { currentPassword: 'parola123', newPassword: 'yenisifre1' }, 200],
      ['PUT', '/api/auth/email', { newEmail: 'yeni@ornek.com', password: 'parola123' }, 400],
      ['PUT', '/api/auth/email', { newEmail: 'bozuk@adres', password: 'yenisifre1' }, 400],
      ['PUT', '/api/auth/email', { newEmail: 'yeni@ornek.com', password: 'yenisifre1' }, 200],
    ];
    for (const [method, path, body, status] of cases) assert.equal((await call(service, method, path, { token: t, body })).status, status, `${path} ${JSON.stringify(body)}`);

    await call(service, 'PATCH', '/__control/users/silinen', { body: { twoFactor: { code: '424242' } } });
    assert.equal((await call(service, 'POST', '/api/auth/delete-account', { token: t, body: { password: 'yenisifre1' } })).status, 400);
    assert.equal((await call(service, 'POST', '/api/auth/delete-account', { token: t, body: { password: 'yenisifre1', code: '424242' } })).status, 200);
    assert.equal((await call(service, 'GET', '/api/auth/me', { token: t })).status, 401);
  });

  test('authenticator set-up checks a real TOTP code, then sign-in asks for one', async () => {
    await create_user(service, { username: 'ikiadim', password: 'parola123' });
    const token = await sign_in(service, 'ikiadim', 'parola123');
    assert.deepEqual((await call(service, 'GET', '/api/auth/2fa', { token })).body, { enabled: false, recoveryCodesLeft: 0 });
    assert.equal((await call(service, 'POST', '/api/auth/2fa/enable', { token, body: { code: '123456' } })).status, 400, 'enable before set-up');
    const setup = await call(service, 'POST', '/api/auth/2fa/setup', { token });
    const url = new URL(setup.body.otpauthUrl);
    assert.deepEqual([url.protocol, url.searchParams.get('secret'), setup.body.account], ['otpauth:', setup.body.secret, 'ikiadim']);
    const wrong = code_now(setup.body.secret) === '000000' ? '111111' : '000000';
    assert.equal((await call(service, 'POST', '/api/auth/2fa/enable', { token, body: { code: wrong } })).status, 400);
    const enabled = await call(service, 'POST', '/api/auth/2fa/enable', { token, body: { code: code_now(setup.body.secret) } });
    assert.equal(enabled.body.recoveryCodes.length, 8);
    assert.deepEqual((await call(service, 'GET', '/api/auth/2fa', { token })).body, { enabled: true, recoveryCodesLeft: 8 });

    const login = await call(service, 'POST', '/api/auth/login', { body: { username: 'ikiadim', password: 'parola123' } });
    assert.equal(login.body.requiresTwoFactor, true);
    const verified = await call(service, 'POST', '/api/auth/2fa/verify', { body: { pendingToken: login.body.pendingToken, code: enabled.body.recoveryCodes[0] } });
    assert.equal(typeof verified.body.token, 'string', 'a recovery code signs in');
    assert.equal((await call(service, 'GET', '/api/auth/2fa', { token })).body.recoveryCodesLeft, 7);

    const renewed = await call(service, 'POST', '/api/auth/2fa/recovery-codes', { token, body: { code: code_now(setup.body.secret) } });
    assert.equal(renewed.body.recoveryCodes.length, 8);
    assert.equal((await call(service, 'POST', '/api/auth/2fa/disable', { token, body: { password: 'yanlis', code: code_now(setup.body.secret) } })).status, 400);
    assert.equal((await call(service, 'POST', '/api/auth/2fa/disable', { token, body: { password: 'parola123', code: code_now(setup.body.secret) } })).status, 200);
    assert.equal((await call(service, 'GET', '/api/auth/2fa', { token })).body.enabled, false);
  });

  test('login sessions are listed, frozen, thawed, signed out and deleted; the own one stays', async () => {
    await create_user(service, { username: 'cihazci', password: 'parola123' });
    const main = await sign_in(service, 'cihazci', 'parola123');
    const second = await sign_in(service, 'cihazci', 'parola123');
    const third = await sign_in(service, 'cihazci', 'parola123');
    const list = async () => (await call(service, 'GET', '/api/auth/sessions', { token: main })).body as { id: number; isCurrent: boolean; isFrozen: boolean }[];
    const sessions = await list();
    assert.equal(sessions.length, 3);
    const own = sessions.find((s) => s.isCurrent)!;
    const others = sessions.filter((s) => !s.isCurrent);
    assert.equal((await call(service, 'POST', `/api/auth/sessions/${own.id}/freeze`, { token: main })).status, 400);

    assert.equal((await call(service, 'POST', `/api/auth/sessions/${others[0]!.id}/freeze`, { token: main })).status, 200);
    const frozen = await call(service, 'GET', '/api/auth/me', { token: second });
    assert.deepEqual([frozen.status, frozen.headers.get('x-auth-reason')], [401, 'session_frozen']);
    assert.equal((await list()).find((s) => s.id === others[0]!.id)!.isFrozen, true);
    await call(service, 'POST', `/api/auth/sessions/${others[0]!.id}/unfreeze`, { token: main });
    assert.equal((await call(service, 'GET', '/api/auth/me', { token: second })).status, 200);

    assert.equal((await call(service, 'DELETE', `/api/auth/sessions/${others[1]!.id}`, { token: main })).status, 200);
    assert.equal((await call(service, 'GET', '/api/auth/me', { token: third })).status, 401);
    assert.equal((await call(service, 'POST', '/api/auth/sessions/revoke-others', { token: main })).body.revoked, 1);
    assert.deepEqual((await list()).map((s) => s.isCurrent), [true]);
  });

  test('usage answers the month asked for, and refuses a malformed one', async () => {
    await create_user(service, { username: 'kullanim', password: 'parola123' });
    const token = await sign_in(service, 'kullanim', 'parola123');
    const march = await call(service, 'GET', '/api/usage?month=2026-02', { token });
    assert.deepEqual([march.body.month.from, march.body.month.to], ['2026-02-01', '2026-02-28']);
    // The storage figures are the file manager's: no limit (0 MB) until one is set, then that one.
    assert.deepEqual(march.body.storage, { bytes: 0, files: 0, quotaMb: 0, trashFiles: 0, trashBytes: 0 });
    await call(service, 'POST', '/__control/storage/files', { body: { username: 'kullanim', name: 'a.bin', size: 3000 } });
    await call(service, 'POST', '/__control/storage/quota', { body: { username: 'kullanim', totalBytes: 2 ** 31 } });
    const quota = (await call(service, 'GET', '/api/storage/quota', { token })).body;
    const usage = (await call(service, 'GET', '/api/usage', { token })).body.storage;
    assert.deepEqual([usage.bytes, usage.files, usage.quotaMb], [quota.usedBytes, quota.fileCount, quota.totalBytes / 1_048_576]);
    assert.deepEqual([usage.bytes, usage.quotaMb], [3000, 2048]);
    assert.equal((await call(service, 'GET', '/api/usage?month=2026-13', { token })).status, 400);
    assert.equal((await call(service, 'GET', '/api/usage')).status, 401);
  });
});
