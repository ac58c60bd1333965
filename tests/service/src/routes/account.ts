// The signed-in user's account below /api/auth and /api/usage: profile text and privacy switches, the
// public profile, the avatar, password and e-mail changes, deletion, the activity log, authenticator
// set-up (a real TOTP check), the login sessions and the usage figures.

import { randomBytes } from 'node:crypto';
import {
  hash_password,
  hash_token,
  normalise_recovery_code,
  password_matches,
  recovery_code,
  type SessionRecord,
  type UserRecord,
} from '../accounts.ts';
import { HttpError, bool_field, json, no_content, text_field, type RequestContext } from '../http.ts';
import type { RouteFamily } from '../service.ts';
import { base32_encode, totp_matches } from '../totp.ts';
import { MIN_PASSWORD_LENGTH, USERNAME_PATTERN, second_factor_matches } from './auth.ts';
import { parse_multipart } from './notes.ts';
import { storageModel, UNLIMITED_BYTES } from '../storage_model.ts';

export const ISSUER = 'Zemlor';
const RECOVERY_CODE_COUNT = 8;
const MAX_AVATAR_BYTES = 5 * 1024 * 1024;
const AVATAR_TYPES = ['image/png', 'image/jpeg', 'image/jpg', 'image/gif', 'image/webp'];
const ACTIVITY_LIMIT = 500;

export const ACCOUNT_TEXTS = {
  wrongPassword: 'Şifre hatalı',
  wrongCurrentPassword: 'Mevcut şifre hatalı',
  wrongCode: 'Kod hatalı',
  shortPassword: 'Şifre en az 8 karakter olmalı',
  badEmail: 'Geçerli bir e-posta adresi gir',
  emailTaken: 'Bu e-posta adresi kayıtlı',
  nameTaken: 'Bu kullanıcı adı alınmış',
  badUsername: 'Kullanıcı adı 3–32 karakter; yalnız harf, rakam, nokta, alt çizgi ve tire',
  noSetup: 'Önce kurulumu başlat',
  alreadyOn: 'İki adımlı doğrulama zaten açık',
  notOn: 'İki adımlı doğrulama kapalı',
  avatarType: 'Avatar yalnız PNG, JPG, WEBP ya da GIF olabilir',
  avatarSize: 'Avatar en fazla 5 MB olabilir',
  fileRequired: 'Dosya gerekli',
  ownSession: 'Kendi oturumun dondurulamaz',
  sessionNotFound: 'Oturum bulunamadı',
  profileNotFound: 'Profil bulunamadı',
} as const;

interface ActivityEntry {
  userId: number;
  action: string;
  ipAddress: string;
  createdAt: string;
}

interface AvatarFile {
  id: number;
  userId: number;
  contentType: string;
  dataBase64: string;
}

interface AccountSection {
  nextAvatarId: number;
  avatars: AvatarFile[];
  activity: ActivityEntry[];
  // Set-ups begun and not yet confirmed, by user id: the Base32 secret.
  pendingSecrets: Record<string, string>;
  // E-mail changes awaiting their confirmation, by user id.
  pendingEmails: Record<string, string>;
}

function session_view(session: SessionRecord, current: SessionRecord | undefined, online: boolean): Record<string, unknown> {
  return {
    id: session.id ?? 0,
    deviceName: session.deviceName,
    platform: session.platform,
    isCurrent: session === current,
    isFrozen: session.frozen === true,
    online,
    lastSeenAt: session.lastSeenAt ?? session.createdAt,
    ip: session.ip ?? null,
    userAgent: session.userAgent ?? '',
    syncDevice: null,
  };
}

function new_recovery_codes(): string[] {
  return Array.from({ length: RECOVERY_CODE_COUNT }, recovery_code);
}

function month_bounds(month: string | null): { from: string; to: string } {
  const now = new Date();
  let year = now.getUTCFullYear();
  let index = now.getUTCMonth();
  if (month !== null) {
    const match = /^(\d{4})-(\d{2})$/.exec(month);
    if (match === null || Number(match[2]) < 1 || Number(match[2]) > 12) throw new HttpError(400, 'Ay YYYY-MM olmalı');
    year = Number(match[1]);
    index = Number(match[2]) - 1;
  }
  const from = new Date(Date.UTC(year, index, 1));
  const to = new Date(Date.UTC(year, index + 1, 0));
  return { from: from.toISOString().slice(0, 10), to: to.toISOString().slice(0, 10) };
}

export const account: RouteFamily = {
  name: 'account',
  register(router, service) {
    const { accounts, store, hub } = service;
    const storage = storageModel(service);
    const data = store.section<AccountSection>('account', () => ({
      nextAvatarId: 1,
      avatars: [],
      activity: [],
      pendingSecrets: {},
      pendingEmails: {},
    }));

    const log = (user: UserRecord, action: string) => {
      data.activity.push({ userId: user.id, action, ipAddress: '127.0.0.1', createdAt: new Date().toISOString() });
      if (data.activity.length > ACTIVITY_LIMIT) data.activity.splice(0, data.activity.length - ACTIVITY_LIMIT);
    };

    const check_password = (user: UserRecord, password: string | undefined) => {
      if (!password || !password_matches(user.passwordHash, password)) throw new HttpError(400, ACCOUNT_TEXTS.wrongPassword);
    };

    const check_code = (user: UserRecord, code: string | undefined) => {
      if (!code || !second_factor_matches(user, code.trim())) throw new HttpError(400, ACCOUNT_TEXTS.wrongCode);
    };

    const me = (ctx: RequestContext) => accounts.authenticate(ctx.headers);

    router.put('/api/auth/profile', (ctx) => {
      const user = me(ctx);
      const body = ctx.object();
      const username = text_field(body, 'username')?.trim();
      if (username !== undefined && username !== user.username) {
        if (!USERNAME_PATTERN.test(username)) throw new HttpError(400, ACCOUNT_TEXTS.badUsername);
        const holder = accounts.find_by_name(username);
        if (holder !== undefined && holder.id !== user.id) throw new HttpError(409, ACCOUNT_TEXTS.nameTaken);
        user.username = username;
      }
      const bio = text_field(body, 'bio');
      if (bio !== undefined) user.bio = bio.slice(0, 500);
      for (const key of ['isProfilePublic', 'allowGroupInvites', 'allowWorkspaceInvites'] as const) {
        const value = bool_field(body, key);
        if (value !== undefined) user[key] = value;
      }
      log(user, 'profile_update');
      return json(200, { ok: true });
    });

    // Public profiles are seen by signed-in users and by the profile's owner even when private.
    router.get('/api/auth/profile/:username', (ctx) => {
      const viewer = accounts.user_for_token(ctx.headers.authorization?.replace(/^Bearer\s+/i, '') ?? null);
      const user = accounts.find_by_name(ctx.params.username!);
      if (user === undefined || (user.isProfilePublic === false && viewer?.id !== user.id)) {
        throw new HttpError(404, ACCOUNT_TEXTS.profileNotFound);
      }
      return json(200, {
        id: user.id,
        username: user.username,
        avatarFileId: user.avatarFileId,
        badge: user.badge,
        bio: user.bio ?? '',
        createdAt: user.createdAt,
        lastLoginAt: user.lastLoginAt ?? null,
      });
    });

    router.get('/api/auth/activity', (ctx) => {
      const user = me(ctx);
      const page = Math.max(1, Number(ctx.query.get('page') ?? 1) || 1);
      const size = Math.min(200, Math.max(1, Number(ctx.query.get('pageSize') ?? 30) || 30));
      const own = data.activity.filter((entry) => entry.userId === user.id).reverse();
      return json(200, own.slice((page - 1) * size, page * size).map(({ action, ipAddress, createdAt }) => ({ action, ipAddress, createdAt })));
    });

    router.post('/api/auth/avatar', (ctx) => {
      const user = me(ctx);
      const file = parse_multipart(ctx.bodyBytes, ctx.headers['content-type']).find((p) => p.name === 'file' && p.fileName !== null);
      if (!file) throw new HttpError(400, ACCOUNT_TEXTS.fileRequired);
      if (!AVATAR_TYPES.includes(file.contentType.toLowerCase())) throw new HttpError(400, ACCOUNT_TEXTS.avatarType);
      if (file.data.length > MAX_AVATAR_BYTES) throw new HttpError(413, ACCOUNT_TEXTS.avatarSize);
      data.avatars = data.avatars.filter((a) => a.userId !== user.id);
      const avatar: AvatarFile = { id: data.nextAvatarId++, userId: user.id, contentType: file.contentType, dataBase64: file.data.toString('base64') };
      data.avatars.push(avatar);
      user.avatarFileId = avatar.id;
      log(user, 'avatar_upload');
      return json(200, { avatarFileId: avatar.id });
    });

    router.delete('/api/auth/avatar', (ctx) => {
      const user = me(ctx);
      data.avatars = data.avatars.filter((a) => a.userId !== user.id);
      user.avatarFileId = null;
      log(user, 'avatar_delete');
      return no_content();
    });

    // Served without an authorisation header: the UI loads avatars as plain image addresses.
    router.get('/api/auth/avatar/:fileId', (ctx) => {
      const avatar = data.avatars.find((a) => String(a.id) === ctx.params.fileId);
      if (avatar === undefined) throw new HttpError(404, 'Avatar bulunamadı');
      return { status: 200, headers: { 'Content-Type': avatar.contentType, 'Cache-Control': 'no-cache' }, body: Buffer.from(avatar.dataBase64, 'base64') };
    });

    router.post('/api/auth/change-password', (ctx) => {
      const user = me(ctx);
      const body = ctx.object();
      const current = text_field(body, 'currentPassword');
      const next = text_field(body, 'newPassword') ?? '';
      if (!current || !password_matches(user.passwordHash, current)) throw new HttpError(400, ACCOUNT_TEXTS.wrongCurrentPassword);
      if (next.length < MIN_PASSWORD_LENGTH) throw new HttpError(400, ACCOUNT_TEXTS.shortPassword);
      user.passwordHash = hash_password(next);
      log(user, 'password_change');
      return json(200, { ok: true });
    });

    router.put('/api/auth/email', (ctx) => {
      const user = me(ctx);
      const body = ctx.object();
      const email = text_field(body, 'newEmail')?.trim() ?? '';
      check_password(user, text_field(body, 'password'));
      if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) throw new HttpError(400, ACCOUNT_TEXTS.badEmail);
      const holder = accounts.find_by_email(email);
      if (holder !== undefined && holder.id !== user.id) throw new HttpError(409, ACCOUNT_TEXTS.emailTaken);
      data.pendingEmails[String(user.id)] = email;
      log(user, 'email_change');
      return json(200, { requiresVerification: true });
    });

    router.post('/api/auth/delete-account', (ctx) => {
      const user = me(ctx);
      const body = ctx.object();
      check_password(user, text_field(body, 'password'));
      if (user.twoFactor !== null) check_code(user, text_field(body, 'code'));
      data.avatars = data.avatars.filter((a) => a.userId !== user.id);
      data.activity = data.activity.filter((a) => a.userId !== user.id);
      accounts.remove(user.id);
      hub.drop(user.username);
      return json(200, { ok: true });
    });

    // Authenticator sign-in.
    router.get('/api/auth/2fa', (ctx) => {
      const user = me(ctx);
      return json(200, { enabled: user.twoFactor !== null, recoveryCodesLeft: user.twoFactor?.recoveryCodeHashes.length ?? 0 });
    });

    router.post('/api/auth/2fa/setup', (ctx) => {
      const user = me(ctx);
      if (user.twoFactor !== null) throw new HttpError(400, ACCOUNT_TEXTS.alreadyOn);
      const secret = base32_encode(randomBytes(20));
      data.pendingSecrets[String(user.id)] = secret;
      const label = encodeURIComponent(`${ISSUER}:${user.username}`);
      return json(200, {
        otpauthUrl: `otpauth://totp/${label}?secret=${secret}&issuer=${encodeURIComponent(ISSUER)}&algorithm=SHA1&digits=6&period=30`,
        secret,
        issuer: ISSUER,
        account: user.username,
      });
    });

    router.post('/api/auth/2fa/enable', (ctx) => {
      const user = me(ctx);
      const secret = data.pendingSecrets[String(user.id)];
      if (secret === undefined) throw new HttpError(400, ACCOUNT_TEXTS.noSetup);
      const code = (text_field(ctx.object(), 'code') ?? '').replace(/\s+/g, '');
      if (!/^\d{6}$/.test(code) || !totp_matches(secret, code)) throw new HttpError(400, ACCOUNT_TEXTS.wrongCode);
      delete data.pendingSecrets[String(user.id)];
      const recoveryCodes = new_recovery_codes();
      user.twoFactor = { secret, code: null, recoveryCodeHashes: recoveryCodes.map((c) => hash_token(normalise_recovery_code(c))) };
      log(user, '2fa_enable');
      return json(200, { recoveryCodes });
    });

    router.post('/api/auth/2fa/disable', (ctx) => {
      const user = me(ctx);
      if (user.twoFactor === null) throw new HttpError(400, ACCOUNT_TEXTS.notOn);
      const body = ctx.object();
      check_password(user, text_field(body, 'password'));
      check_code(user, text_field(body, 'code'));
      user.twoFactor = null;
      log(user, '2fa_disable');
      return json(200, { ok: true });
    });

    router.post('/api/auth/2fa/recovery-codes', (ctx) => {
      const user = me(ctx);
      if (user.twoFactor === null) throw new HttpError(400, ACCOUNT_TEXTS.notOn);
      check_code(user, text_field(ctx.object(), 'code'));
      const recoveryCodes = new_recovery_codes();
      user.twoFactor.recoveryCodeHashes = recoveryCodes.map((c) => hash_token(normalise_recovery_code(c)));
      log(user, '2fa_recovery_regen');
      return json(200, { recoveryCodes });
    });

    // Login sessions.
    const current_session = (ctx: RequestContext) => accounts.session_for_token(ctx.headers.authorization?.replace(/^Bearer\s+/i, '') ?? null);
    const online_users = () => new Set(hub.list().map((c) => c.user?.id).filter((id) => id !== undefined));

    router.get('/api/auth/sessions', (ctx) => {
      const user = me(ctx);
      const current = current_session(ctx);
      const online = online_users().has(user.id);
      return json(200, accounts.sessions_of(user.id).map((s) => session_view(s, current, online && s === current)));
    });

    const other_session = (ctx: RequestContext): { user: UserRecord; session: SessionRecord } => {
      const user = me(ctx);
      const id = Number(ctx.params.id);
      const session = accounts.sessions_of(user.id).find((s) => s.id === id);
      if (session === undefined) throw new HttpError(404, ACCOUNT_TEXTS.sessionNotFound);
      if (session === current_session(ctx)) throw new HttpError(400, ACCOUNT_TEXTS.ownSession);
      return { user, session };
    };

    router.post('/api/auth/sessions/:id/revoke', (ctx) => {
      const { user, session } = other_session(ctx);
      accounts.end_sessions((s) => s === session);
      log(user, 'session_revoke');
      return json(200, { ok: true });
    });
    router.post('/api/auth/sessions/:id/freeze', (ctx) => {
      const { user, session } = other_session(ctx);
      session.frozen = true;
      log(user, 'session_freeze');
      return json(200, { ok: true });
    });
    router.post('/api/auth/sessions/:id/unfreeze', (ctx) => {
      const { user, session } = other_session(ctx);
      session.frozen = false;
      log(user, 'session_unfreeze');
      return json(200, { ok: true });
    });
    router.delete('/api/auth/sessions/:id', (ctx) => {
      const { user, session } = other_session(ctx);
      accounts.end_sessions((s) => s === session);
      log(user, 'session_delete');
      return json(200, { ok: true });
    });
    router.post('/api/auth/sessions/revoke-others', (ctx) => {
      const user = me(ctx);
      const current = current_session(ctx);
      const ended = accounts.end_sessions((s) => s.userId === user.id && s !== current);
      if (ended > 0) log(user, 'session_revoke');
      return json(200, { revoked: ended });
    });

    // Usage figures: the storage's are the file manager's own (what it holds and its limit, 0 MB for none),
    // so the profile and the file manager tell the same quota; the month's are those of an account with
    // a little in it.
    router.get('/api/usage', (ctx) => {
      const user = me(ctx);
      const { from, to } = month_bounds(ctx.query.get('month'));
      const avatarBytes = data.avatars.filter((a) => a.userId === user.id).reduce((sum, a) => sum + Math.floor((a.dataBase64.length * 3) / 4), 0);
      const kept = storage.usage(user.id);
      const quotaMb = kept.totalBytes >= UNLIMITED_BYTES ? 0 : Math.round(kept.totalBytes / 1_048_576);
      return json(200, {
        storage: { bytes: kept.usedBytes, files: kept.fileCount, quotaMb, trashFiles: 0, trashBytes: 0 },
        sync: { storedBytes: 0, logicalBytes: 0, devices: 0, files: 0, versions: 0, historyBytes: 0, uniqueBlocks: 0 },
        month: {
          from,
          to,
          uploads: { count: avatarBytes > 0 ? 1 : 0, bytes: avatarBytes },
          downloads: { count: 0, bytes: 0 },
          sync: { commits: 0, bytes: 0 },
          transferBytes: avatarBytes,
        },
        shares: { activeLinks: 0, linkDownloads: 0, guestFiles: 0, guestBytes: 0, friendSyncShares: 0 },
        clipboard: { items: 0, bytes: 0 },
      });
    });
  },
};
