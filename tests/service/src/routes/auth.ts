// Sign-in REST below /api/auth: password sign-in with its e-mail, IP and second-factor steps, trusted
// devices, registration, password-reset requests and the signed-in user's record.

import type { IncomingHttpHeaders } from 'node:http';
import {
  hash_token,
  mask_email,
  me_view,
  new_pending_code,
  normalise_recovery_code,
  password_matches,
  user_view,
  type UserRecord,
} from '../accounts.ts';
import { HttpError, bool_field, int_field, json, text_field, type RequestContext } from '../http.ts';
import { LoginLimiter } from '../login_limiter.ts';
import { MAX_CODE_ATTEMPTS, PendingLogins } from '../pending_logins.ts';
import type { RouteFamily } from '../service.ts';
import { totp_matches } from '../totp.ts';

export const USERNAME_PATTERN = /^[A-Za-z0-9._-]{3,32}$/;
export const MIN_PASSWORD_LENGTH = 8;

export const TEXTS = {
  credentialsRequired: 'Kullanıcı adı ve şifre gerekli',
  wrongCredentials: 'Kullanıcı adı veya şifre hatalı',
  tooManyAttempts: 'Çok fazla hatalı giriş denemesi. Biraz sonra tekrar dene.',
  sessionExpired: 'Oturum süresi doldu, tekrar giriş yap',
  codeRequired: 'Doğrulama kodu gerekli',
  wrongCode: 'Kod hatalı',
  tooManyCodes: 'Çok fazla hatalı kod, tekrar giriş yap',
  codeExpired: 'Kodun süresi doldu, yeni kod iste',
  noPendingCode: 'Bekleyen doğrulama yok, yeni kod iste',
  invalidSession: 'Geçersiz oturum, lütfen tekrar giriş yapın',
  badUsername: 'Kullanıcı adı 3–32 karakter; yalnız harf, rakam, nokta, alt çizgi ve tire',
  badEmail: 'Geçerli bir e-posta adresi gir',
  shortPassword: 'Şifre en az 8 karakter olmalı',
  allFieldsRequired: 'Tüm alanlar gerekli',
  emailRequired: 'E-posta gerekli',
  alreadyVerified: 'E-posta adresi zaten doğrulanmış',
} as const;

function header(headers: IncomingHttpHeaders, name: string): string {
  const value = headers[name];
  return (Array.isArray(value) ? value[0] : value) ?? '';
}

interface Device {
  deviceName: string;
  platform: string;
  userAgent: string;
}

// Device identity comes in the body on sign-in and second factor, as headers on the other calls.
function device_of(body: Record<string, unknown>, headers: IncomingHttpHeaders): Device {
  return {
    deviceName: text_field(body, 'deviceName') ?? header(headers, 'x-device-name'),
    platform: text_field(body, 'platform') ?? header(headers, 'x-device-platform'),
    userAgent: header(headers, 'user-agent'),
  };
}

// Compares the code with the user's fixed test code, the authenticator secret, then the recovery codes
// (a recovery code is used up).
export function second_factor_matches(user: UserRecord, code: string): boolean {
  const setting = user.twoFactor;
  if (setting === null) return false;
  if (setting.code !== null && setting.code === code) return true;
  if (setting.secret !== null && /^\d{6}$/.test(code) && totp_matches(setting.secret, code)) return true;
  const recoveryHash = hash_token(normalise_recovery_code(code));
  const index = setting.recoveryCodeHashes.indexOf(recoveryHash);
  if (index < 0) return false;
  setting.recoveryCodeHashes.splice(index, 1);
  return true;
}

export const auth: RouteFamily = {
  name: 'auth',
  register(router, { accounts }) {
    const limiter = new LoginLimiter();
    const pending = new PendingLogins();

    const open_session = (user: UserRecord, device: Device) => ({
      token: accounts.open_session(user, device.deviceName, device.platform, device.userAgent),
      user: user_view(user),
    });

    // The step after password and address checks: the second factor unless a valid trust token skips it.
    const second_factor_or_session = (
      user: UserRecord,
      device: Device,
      trustToken: string | undefined,
    ): Record<string, unknown> => {
      if (user.twoFactor !== null && !(trustToken !== undefined && accounts.is_trusted(user, trustToken))) {
        return { requiresTwoFactor: true, pendingToken: pending.open(user.id) };
      }
      return open_session(user, device);
    };

    router.post('/api/auth/login', (ctx) => {
      const body = ctx.object();
      const username = text_field(body, 'username')?.trim() ?? '';
      const password = text_field(body, 'password') ?? '';
      if (username === '' || password === '') throw new HttpError(400, TEXTS.credentialsRequired);
      const wait = limiter.retry_after(username);
      if (wait > 0) throw new HttpError(429, TEXTS.tooManyAttempts, {}, { 'Retry-After': String(wait) });

      const user = accounts.find_by_name(username);
      if (user === undefined || !password_matches(user.passwordHash, password)) {
        limiter.failed(username);
        throw new HttpError(401, TEXTS.wrongCredentials);
      }
      limiter.succeeded(username);

      if (!user.verifiedEmail) {
        user.emailCode = new_pending_code();
        return json(200, { requiresEmailVerification: true, pendingUserId: user.id, maskedEmail: mask_email(user.email) });
      }
      if (user.requireIpVerification) {
        user.ipCode = new_pending_code();
        return json(200, { requiresIpVerification: true, pendingUserId: user.id, maskedEmail: mask_email(user.email) });
      }
      return json(200, second_factor_or_session(user, device_of(body, ctx.headers), text_field(body, 'trustToken')));
    });

    router.post('/api/auth/2fa/verify', (ctx) => {
      const body = ctx.object();
      const entry = pending.take(text_field(body, 'pendingToken') ?? '');
      const user = entry === undefined ? undefined : accounts.find_by_id(entry.userId);
      if (entry === undefined || user === undefined || user.twoFactor === null) throw new HttpError(400, TEXTS.sessionExpired);

      const code = text_field(body, 'code')?.trim() ?? '';
      if (code === '') throw new HttpError(400, TEXTS.codeRequired, { pendingToken: pending.open(user.id, entry.attempts) });
      if (!second_factor_matches(user, code)) {
        const attempts = entry.attempts + 1;
        if (attempts >= MAX_CODE_ATTEMPTS) throw new HttpError(400, TEXTS.tooManyCodes);
        throw new HttpError(400, TEXTS.wrongCode, { pendingToken: pending.open(user.id, attempts) });
      }
      const answer: Record<string, unknown> = open_session(user, device_of(body, ctx.headers));
      if (bool_field(body, 'trustDevice') === true) answer.trustToken = accounts.issue_trust_token(user);
      return json(200, answer);
    });

    router.post('/api/auth/register', (ctx) => {
      const body = ctx.object();
      const username = text_field(body, 'username')?.trim() ?? '';
      const email = text_field(body, 'email')?.trim() ?? '';
      const password = text_field(body, 'password') ?? '';
      if (username === '' || email === '' || password === '') throw new HttpError(400, TEXTS.allFieldsRequired);
      if (!USERNAME_PATTERN.test(username)) throw new HttpError(400, TEXTS.badUsername);
      if (!/^[^@\s]+@[^@\s]+$/.test(email)) throw new HttpError(400, TEXTS.badEmail);
      if (password.length < MIN_PASSWORD_LENGTH) throw new HttpError(400, TEXTS.shortPassword);
      const user = accounts.create({ username, email, password });
      user.verifiedEmail = false;
      user.emailCode = new_pending_code();
      return json(200, { requiresEmailVerification: true, pendingUserId: user.id, maskedEmail: mask_email(user.email) });
    });

    const verify_code = (kind: 'email' | 'ip') => (ctx: RequestContext) => {
      const body = ctx.object();
      const userId = int_field(body, 'userId');
      const user = userId === undefined ? undefined : accounts.find_by_id(userId);
      if (user === undefined) throw new HttpError(400, TEXTS.invalidSession);
      // Codes are compared without white space, so "123 456" passes as typed.
      const code = (text_field(body, 'code') ?? '').replace(/\s+/g, '');
      if (code === '') throw new HttpError(400, TEXTS.codeRequired);
      const slot = kind === 'email' ? 'emailCode' : 'ipCode';
      const expected = user[slot];
      if (expected === null) throw new HttpError(400, TEXTS.noPendingCode);
      if (expected.expiresAt <= Date.now()) {
        user[slot] = null;
        throw new HttpError(400, TEXTS.codeExpired);
      }
      if (code !== expected.code) {
        expected.attempts += 1;
        if (expected.attempts >= MAX_CODE_ATTEMPTS) user[slot] = null;
        throw new HttpError(400, TEXTS.wrongCode);
      }
      user[slot] = null;
      if (kind === 'email') user.verifiedEmail = true;
      else user.requireIpVerification = false;
      return json(200, second_factor_or_session(user, device_of(body, ctx.headers), undefined));
    };
    router.post('/api/auth/verify-email', verify_code('email'));
    router.post('/api/auth/verify-ip', verify_code('ip'));

    router.post('/api/auth/resend-email-verification', (ctx) => {
      const userId = int_field(ctx.object(), 'userId');
      const user = userId === undefined ? undefined : accounts.find_by_id(userId);
      if (user === undefined) throw new HttpError(400, TEXTS.invalidSession);
      if (user.verifiedEmail) throw new HttpError(400, TEXTS.alreadyVerified);
      user.emailCode = new_pending_code();
      return json(200, { ok: true });
    });

    // Answers the same for known and unknown addresses, so the call cannot be used to find accounts.
    router.post('/api/auth/forgot-password', (ctx) => {
      const email = text_field(ctx.object(), 'email')?.trim() ?? '';
      if (email === '') throw new HttpError(400, TEXTS.emailRequired);
      return json(200, { maskedEmail: mask_email(email) });
    });

    router.get('/api/auth/register-status', () => json(200, { enabled: true }));

    router.get('/api/auth/me', (ctx) => json(200, me_view(accounts.authenticate(ctx.headers))));
  },
};
