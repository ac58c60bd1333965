import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { randomBytes, scryptSync } from 'node:crypto';
import { hash_password, password_matches } from '../src/accounts.ts';
import { base32_decode, totp_at } from '../src/totp.ts';
import { call, create_user, start_service, type RunningService } from './helpers.ts';

const PASSWORD = 'parola123';

describe('sign-in', () => {
  let service: RunningService;
  let userCount = 0;
  // A fresh user per test, so that attempt counters and codes of one test never reach another.
  const user = async (fields: Record<string, unknown> = {}) => {
    const username = `user${++userCount}`;
    return { username, record: await create_user(service, { username, password: PASSWORD, ...fields }) };
  };
  const login = (body: Record<string, unknown>) => call(service, 'POST', '/api/auth/login', { body });

  before(async () => {
    service = await start_service();
  });
  after(async () => {
    await service.stop();
  });

  test('a correct password gives a token that /auth/me accepts; the name is matched without case', async () => {
    const { username, record } = await user({ badge: 'gold' });
    const answer = await login({ username: username.toUpperCase(), password: PASSWORD, deviceName: 'pc', platform: 'linux' });
    assert.equal(answer.status, 200);
    assert.equal(typeof answer.body.token, 'string');
    assert.deepEqual(answer.body.user, { id: record.id, username, isAdmin: false, badge: 'gold', email: `${username}@example.com` });
    const me = await call(service, 'GET', '/api/auth/me', { token: answer.body.token });
    assert.equal(me.status, 200);
    assert.deepEqual(me.body, {
      id: record.id,
      username,
      isAdmin: false,
      badge: 'gold',
      email: `${username}@example.com`,
      avatarFileId: null,
      twoFactorEnabled: false,
      bio: '',
      isProfilePublic: true,
      allowGroupInvites: true,
      allowWorkspaceInvites: true,
      createdAt: me.body.createdAt,
      lastLoginAt: me.body.lastLoginAt,
    });
    assert.ok(Date.parse(me.body.createdAt) <= Date.parse(me.body.lastLoginAt), 'the sign-in is recorded as the last login');
  });

  test('wrong or missing credentials are refused with the service texts', async () => {
    const { username } = await user();
    const cases: [Record<string, unknown>, number, string][] = [
      [{ username, password: 'yanlış-parola' }, 401, 'Kullanıcı adı veya şifre hatalı'],
      [{ username: 'nobody-here', password: PASSWORD }, 401, 'Kullanıcı adı veya şifre hatalı'],
      [{ username, password: '' }, 400, 'Kullanıcı adı ve şifre gerekli'],
      [{ password: PASSWORD }, 400, 'Kullanıcı adı ve şifre gerekli'],
    ];
    for (const [body, status, error] of cases) {
      const answer = await login(body);
      assert.equal(answer.status, status, JSON.stringify(body));
      assert.deepEqual(answer.body, { error }, JSON.stringify(body));
    }
  });

  test('/auth/me: 401 without X-Auth-Reason for bad tokens, with it while the session or account is frozen', async () => {
    const { username } = await user();
    const token = (await login({ username, password: PASSWORD })).body.token as string;
    for (const bad of [undefined, 'not-a-token']) {
      const answer = await call(service, 'GET', '/api/auth/me', bad === undefined ? {} : { token: bad });
      assert.equal(answer.status, 401);
      assert.equal(answer.headers.get('x-auth-reason'), null);
    }
    const cases: [Record<string, unknown>, string, string][] = [
      [{ frozen: 'session_frozen' }, 'session_frozen', 'Unauthorized'],
      [{ frozen: 'account_frozen', lockReason: 'Ödeme bekleniyor' }, 'account_frozen', 'Ödeme bekleniyor'],
    ];
    for (const [patch, reason, error] of cases) {
      assert.equal((await call(service, 'PATCH', `/__control/users/${username}`, { body: patch })).status, 200);
      const answer = await call(service, 'GET', '/api/auth/me', { token });
      assert.equal(answer.status, 401);
      assert.equal(answer.headers.get('x-auth-reason'), reason);
      assert.equal(answer.body.error, error);
      // Other authenticated routes answer the same way.
      assert.equal((await call(service, 'GET', '/api/notifications/unread-count', { token })).headers.get('x-auth-reason'), reason);
    }
    // Lifting the lock makes the same token work again.
    await call(service, 'PATCH', `/__control/users/${username}`, { body: { frozen: null, lockReason: '' } });
    assert.equal((await call(service, 'GET', '/api/auth/me', { token })).status, 200);
  });

  test('too many wrong passwords give 429 with Retry-After, even for the right password', async () => {
    const { username } = await user();
    for (let i = 0; i < 5; i++) assert.equal((await login({ username, password: 'yanlış' })).status, 401);
    for (const password of ['yanlış', PASSWORD]) {
      const answer = await login({ username, password });
      assert.equal(answer.status, 429);
      const wait = Number(answer.headers.get('retry-after'));
      assert.ok(Number.isInteger(wait) && wait > 0 && wait <= 60, `Retry-After ${wait}`);
      assert.equal(typeof answer.body.error, 'string');
    }
    // Other users are not blocked by it.
    const other = await user();
    assert.equal((await login({ username: other.username, password: PASSWORD })).status, 200);
  });

  test('a right password resets the failure count', async () => {
    const { username } = await user();
    for (let i = 0; i < 4; i++) await login({ username, password: 'yanlış' });
    assert.equal((await login({ username, password: PASSWORD })).status, 200);
    for (let i = 0; i < 4; i++) assert.equal((await login({ username, password: 'yanlış' })).status, 401);
    assert.equal((await login({ username, password: PASSWORD })).status, 200);
  });

  test('two-factor: a wrong code gives a fresh pending token, the right one a session and, if asked, a trust token', async () => {
    const { username } = await user({ twoFactor: { code: '424242' } });
    const first = await login({ username, password: PASSWORD });
    assert.equal(first.status, 200);
    assert.equal(first.body.requiresTwoFactor, true);
    assert.equal(first.body.token, undefined);
    const pending1 = first.body.pendingToken as string;

    const wrong = await call(service, 'POST', '/api/auth/2fa/verify', { body: { pendingToken: pending1, code: '000000' } });
    assert.equal(wrong.status, 400);
    assert.equal(wrong.body.error, 'Kod hatalı');
    const pending2 = wrong.body.pendingToken as string;
    assert.equal(typeof pending2, 'string');
    assert.notEqual(pending2, pending1);

    // The used pending token is gone.
    const reused = await call(service, 'POST', '/api/auth/2fa/verify', { body: { pendingToken: pending1, code: '424242' } });
    assert.equal(reused.status, 400);
    assert.equal(reused.body.pendingToken, undefined);

    const right = await call(service, 'POST', '/api/auth/2fa/verify', {
      body: { pendingToken: pending2, code: ' 424242 ', trustDevice: true, deviceName: 'pc', platform: 'linux' },
    });
    assert.equal(right.status, 200);
    assert.equal(right.body.user.username, username);
    assert.equal((await call(service, 'GET', '/api/auth/me', { token: right.body.token })).body.twoFactorEnabled, true);
    const trustToken = right.body.trustToken as string;
    assert.equal(typeof trustToken, 'string');

    // The trust token skips the second factor; an unknown one does not.
    const trusted = await login({ username, password: PASSWORD, trustToken });
    assert.equal(typeof trusted.body.token, 'string');
    assert.equal(trusted.body.requiresTwoFactor, undefined);
    const untrusted = await login({ username, password: PASSWORD, trustToken: 'made-up' });
    assert.equal(untrusted.body.requiresTwoFactor, true);

    // A trust token is bound to its user.
    const other = await user({ twoFactor: { code: '111111' } });
    assert.equal((await login({ username: other.username, password: PASSWORD, trustToken })).body.requiresTwoFactor, true);
  });

  test('two-factor: without trustDevice there is no trust token; five wrong codes end the pending sign-in', async () => {
    const { username } = await user({ twoFactor: { code: '424242' } });
    let pendingToken = (await login({ username, password: PASSWORD })).body.pendingToken as string;
    const ok = await call(service, 'POST', '/api/auth/2fa/verify', { body: { pendingToken, code: '424242' } });
    assert.equal(typeof ok.body.token, 'string');
    assert.equal(ok.body.trustToken, undefined);

    pendingToken = (await login({ username, password: PASSWORD })).body.pendingToken as string;
    for (let attempt = 1; attempt <= 5; attempt++) {
      const answer = await call(service, 'POST', '/api/auth/2fa/verify', { body: { pendingToken, code: '999999' } });
      assert.equal(answer.status, 400);
      if (attempt < 5) {
        pendingToken = answer.body.pendingToken as string;
        assert.equal(typeof pendingToken, 'string', `attempt ${attempt}`);
      } else {
        assert.equal(answer.body.pendingToken, undefined);
      }
    }
  });

  test('two-factor: recovery codes work once each, authenticator codes from the secret work', async () => {
    const secret = 'JBSWY3DPEHPK3PXP';
    const { username, record } = await user({ twoFactor: { secret, recoveryCodes: ['ABCDE-12345'] } });
    assert.deepEqual(record.recoveryCodes, ['ABCDE-12345']);
    const verify = async (code: string) => {
      const pendingToken = (await login({ username, password: PASSWORD })).body.pendingToken as string;
      return call(service, 'POST', '/api/auth/2fa/verify', { body: { pendingToken, code } });
    };
    assert.equal((await verify('abcde-12345')).status, 200);
    assert.equal((await verify('ABCDE-12345')).status, 400);
    const code = totp_at(base32_decode(secret)!, Date.now() / 1000);
    assert.equal((await verify(code)).status, 200);
  });

  test('an unverified address asks for the e-mail code, which may be typed with spaces', async () => {
    const { username, record } = await user({ verifiedEmail: false, email: 'zeynep@example.com' });
    const answer = await login({ username, password: PASSWORD });
    assert.deepEqual(answer.body, { requiresEmailVerification: true, pendingUserId: record.id, maskedEmail: 'z***@example.com' });
    const code = (await call(service, 'GET', `/__control/users/${username}`)).body.pendingEmailCode as string;
    assert.match(code, /^\d{6}$/);

    const wrongCode = code === '000000' ? '111111' : '000000';
    const wrong = await call(service, 'POST', '/api/auth/verify-email', { body: { userId: record.id, code: wrongCode } });
    assert.deepEqual([wrong.status, wrong.body.error], [400, 'Kod hatalı']);
    const unknown = await call(service, 'POST', '/api/auth/verify-email', { body: { userId: 99999, code } });
    assert.deepEqual([unknown.status, unknown.body.error], [400, 'Geçersiz oturum, lütfen tekrar giriş yapın']);

    const spaced = `${code.slice(0, 3)} ${code.slice(3)}`;
    const verified = await call(service, 'POST', '/api/auth/verify-email', { body: { userId: record.id, code: spaced } });
    assert.equal(verified.status, 200);
    assert.equal(typeof verified.body.token, 'string');
    // Verified now: the next sign-in goes straight through, and the code cannot be used again.
    assert.equal(typeof (await login({ username, password: PASSWORD })).body.token, 'string');
    const again = await call(service, 'POST', '/api/auth/verify-email', { body: { userId: record.id, code } });
    assert.equal(again.status, 400);
    assert.match(again.body.error, /yeni kod iste/);
  });

  test('a verified address on a two-factor account leads on to the second factor', async () => {
    const { username, record } = await user({ verifiedEmail: false, twoFactor: { code: '123123' } });
    await login({ username, password: PASSWORD });
    const code = (await call(service, 'GET', `/__control/users/${username}`)).body.pendingEmailCode as string;
    const answer = await call(service, 'POST', '/api/auth/verify-email', { body: { userId: record.id, code } });
    assert.equal(answer.body.requiresTwoFactor, true);
    assert.equal(typeof answer.body.pendingToken, 'string');
    assert.equal(answer.body.token, undefined);
  });

  test('resending replaces the e-mail code', async () => {
    const { username, record } = await user({ verifiedEmail: false });
    await login({ username, password: PASSWORD });
    const before = (await call(service, 'GET', `/__control/users/${username}`)).body.pendingEmailCode;
    let after = before;
    // A new random code can equal the old one by chance; resend until it differs.
    for (let i = 0; i < 5 && after === before; i++) {
      const resent = await call(service, 'POST', '/api/auth/resend-email-verification', { body: { userId: record.id } });
      assert.deepEqual([resent.status, resent.body], [200, { ok: true }]);
      after = (await call(service, 'GET', `/__control/users/${username}`)).body.pendingEmailCode;
    }
    assert.notEqual(after, before);
    const old = await call(service, 'POST', '/api/auth/verify-email', { body: { userId: record.id, code: before } });
    assert.equal(old.status, 400);
  });

  test('a new place asks for the IP code once', async () => {
    const { username, record } = await user({ requireIpVerification: true });
    const answer = await login({ username, password: PASSWORD });
    assert.equal(answer.body.requiresIpVerification, true);
    assert.equal(answer.body.pendingUserId, record.id);
    const code = (await call(service, 'GET', `/__control/users/${username}`)).body.pendingIpCode as string;
    const verified = await call(service, 'POST', '/api/auth/verify-ip', { body: { userId: String(record.id), code } });
    assert.equal(typeof verified.body.token, 'string');
    assert.equal(typeof (await login({ username, password: PASSWORD })).body.token, 'string');
  });

  test('registration checks its fields, and a new account verifies its address before signing in', async () => {
    const register = (body: Record<string, unknown>) => call(service, 'POST', '/api/auth/register', { body });
    const cases: [Record<string, unknown>, number, string][] = [
      [{ username: 'ab', email: 'a@example.com', password: PASSWORD }, 400, 'Kullanıcı adı 3–32 karakter; yalnız harf, rakam, nokta, alt çizgi ve tire'],
      [{ username: 'şahin', email: 'a@example.com', password: PASSWORD }, 400, 'Kullanıcı adı 3–32 karakter; yalnız harf, rakam, nokta, alt çizgi ve tire'],
      [{ username: 'newcomer', email: 'a@example.com', password: 'kısa' }, 400, 'Şifre en az 8 karakter olmalı'],
      [{ username: 'newcomer', email: 'no-at-sign', password: PASSWORD }, 400, 'Geçerli bir e-posta adresi gir'],
      [{ username: 'newcomer', email: '', password: PASSWORD }, 400, 'Tüm alanlar gerekli'],
    ];
    for (const [body, status, error] of cases) {
      const answer = await register(body);
      assert.deepEqual([answer.status, answer.body], [status, { error }], JSON.stringify(body));
    }

    const created = await register({ username: 'newcomer', email: 'newcomer@example.com', password: PASSWORD });
    assert.equal(created.body.requiresEmailVerification, true);
    assert.equal(created.body.maskedEmail, 'n***@example.com');
    const duplicate = await register({ username: 'NewComer', email: 'other@example.com', password: PASSWORD });
    assert.equal(duplicate.status, 409);

    assert.equal((await login({ username: 'newcomer', password: PASSWORD })).body.requiresEmailVerification, true);
    const code = (await call(service, 'GET', '/__control/users/newcomer')).body.pendingEmailCode as string;
    const verified = await call(service, 'POST', '/api/auth/verify-email', { body: { userId: created.body.pendingUserId, code } });
    assert.equal(typeof verified.body.token, 'string');
  });

  test('register-status and forgot-password', async () => {
    assert.deepEqual((await call(service, 'GET', '/api/auth/register-status')).body, { enabled: true });
    const forgot = await call(service, 'POST', '/api/auth/forgot-password', { body: { email: 'kimse@example.com' } });
    assert.deepEqual([forgot.status, forgot.body], [200, { maskedEmail: 'k***@example.com' }]);
    const empty = await call(service, 'POST', '/api/auth/forgot-password', { body: { email: ' ' } });
    assert.deepEqual([empty.status, empty.body], [400, { error: 'E-posta gerekli' }]);
  });

  test('control: users are created once, bad fields leave nothing behind, unknown users are 404', async () => {
    const dup = await call(service, 'POST', '/__control/users', { body: { username: 'twice', password: PASSWORD } });
    assert.equal(dup.status, 201);
    assert.equal((await call(service, 'POST', '/__control/users', { body: { username: 'twice', password: PASSWORD } })).status, 409);
    const bad = [
      { username: 'halfmade', password: PASSWORD, frozen: 'maybe' },
      { username: 'halfmade', password: PASSWORD, twoFactor: { secret: 'not base32!' } },
      { username: 'halfmade', password: PASSWORD, verifiedEmail: 'yes' },
      { username: 'halfmade' },
    ];
    for (const body of bad) {
      assert.equal((await call(service, 'POST', '/__control/users', { body })).status, 400, JSON.stringify(body));
    }
    assert.equal((await call(service, 'GET', '/__control/users/halfmade')).status, 404);
    assert.equal((await call(service, 'PATCH', '/__control/users/ghost', { body: { frozen: null } })).status, 404);
    // A bad PATCH changes nothing.
    assert.equal((await call(service, 'PATCH', '/__control/users/twice', { body: { isAdmin: true, frozen: 'x' } })).status, 400);
    assert.equal((await call(service, 'GET', '/__control/users/twice')).body.isAdmin, false);
  });
});

test('authenticator codes follow RFC 6238 (SHA-1 test vectors, last six digits)', () => {
  const secret = Buffer.from('12345678901234567890', 'ascii');
  const cases: [number, string][] = [
    [59, '287082'],
    [1111111109, '081804'],
    [1111111111, '050471'],
    [1234567890, '005924'],
    [2000000000, '279037'],
  ];
  for (const [time, code] of cases) assert.equal(totp_at(secret, time), code, String(time));
  assert.equal(base32_decode('GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ')!.toString('ascii'), '12345678901234567890');
  assert.equal(base32_decode('not base32!'), null);
});

describe('stored passwords', () => {
  // A record made before hashes named their cost (scrypt at N = 16384) must still let its user in.
  const oldRecord = (password: string) => {
    const salt = randomBytes(16);
    return `scrypt$${salt.toString('hex')}$${scryptSync(password, salt, 32).toString('hex')}`;
  };
  test('new and older records verify their own password and no other', () => {
    const cases: Array<[string, string]> = [
      ['new', hash_password('parola123')],
      ['older', oldRecord('parola123')],
    ];
    for (const [what, stored] of cases) {
      assert.equal(password_matches(stored, 'parola123'), true, what);
      assert.equal(password_matches(stored, 'parola124'), false, what);
    }
    assert.match(hash_password('x'), /^scrypt-1024\$[0-9a-f]{32}\$[0-9a-f]{64}$/);
  });
  test('a record with an unknown scheme, a bad cost or no hash lets no one in', () => {
    const [, salt, hash] = hash_password('parola123').split('$');
    for (const stored of [`md5$${salt}$${hash}`, `scrypt-1000$${salt}$${hash}`, `scrypt-65536$${salt}$${hash}`, `scrypt-1024$${salt}$`, 'scrypt-1024', ''])
      assert.equal(password_matches(stored, 'parola123'), false, stored);
  });
});
