// Accounts, sign-in sessions and trusted-device tokens. Passwords, bearer tokens, trust tokens and
// recovery codes are kept only as hashes, so a state folder never holds a usable secret; the short-lived
// e-mail and IP codes are kept as they are, because tests read them back through the control endpoints.

import { createHash, randomBytes, randomInt, scryptSync, timingSafeEqual } from 'node:crypto';
import type { IncomingHttpHeaders } from 'node:http';
import { HttpError } from './http.ts';
import type { Store } from './store.ts';

export type FrozenReason = 'session_frozen' | 'account_frozen';

export interface PendingCode {
  code: string;
  expiresAt: number;
  attempts: number;
}

export interface TwoFactorSetting {
  secret: string | null;
  code: string | null;
  recoveryCodeHashes: string[];
}

export interface UserRecord {
  id: number;
  username: string;
  email: string;
  passwordHash: string;
  isAdmin: boolean;
  badge: string;
  avatarFileId: number | null;
  verifiedEmail: boolean;
  requireIpVerification: boolean;
  twoFactor: TwoFactorSetting | null;
  frozen: FrozenReason | null;
  lockReason: string;
  emailCode: PendingCode | null;
  ipCode: PendingCode | null;
  createdAt: string;
  // The profile page's fields; absent on records made before they existed.
  bio?: string;
  isProfilePublic?: boolean;
  allowGroupInvites?: boolean;
  allowWorkspaceInvites?: boolean;
  lastLoginAt?: string | null;
}

export interface SessionRecord {
  tokenHash: string;
  userId: number;
  createdAt: string;
  deviceName: string;
  platform: string;
  // The login-sessions list's fields; absent on records made before they existed.
  id?: number;
  frozen?: boolean;
  lastSeenAt?: string;
  ip?: string;
  userAgent?: string;
}

interface TrustRecord {
  tokenHash: string;
  userId: number;
  expiresAt: number;
}

interface AccountsSection {
  nextUserId: number;
  nextSessionId?: number;
  users: UserRecord[];
  sessions: SessionRecord[];
  trust: TrustRecord[];
}

export const CODE_LIFETIME_MS = 10 * 60 * 1000;
const TRUST_LIFETIME_MS = 30 * 24 * 60 * 60 * 1000;

export function random_token(): string {
  return randomBytes(32).toString('base64url');
}

export function hash_token(token: string): string {
  return createHash('sha256').update(token).digest('hex');
}

// The stand-in serves tests on loopback, where every registration and sign-in hashes a password: at
// scrypt's usual cost (N = 16384, about 60 ms of a core, during which the stand-in answers nothing) that
// alone would take tens of seconds of a test run. New hashes use N = 1024 and name it ("scrypt-1024$…"); records
// made before, without a cost in their name, still verify at the cost they were made with.
const SCRYPT_COST = 1024;
const SCRYPT_OLD_COST = 16384;

export function hash_password(password: string): string {
  const salt = randomBytes(16);
  const hash = scryptSync(password, salt, 32, { N: SCRYPT_COST });
  return `scrypt-${SCRYPT_COST}$${salt.toString('hex')}$${hash.toString('hex')}`;
}

export function password_matches(stored: string, password: string): boolean {
  const [scheme, saltHex, hashHex] = stored.split('$');
  if (scheme === undefined || saltHex === undefined || hashHex === undefined) return false;
  const cost = scheme === 'scrypt' ? SCRYPT_OLD_COST : /^scrypt-\d+$/.test(scheme) ? Number(scheme.slice(7)) : NaN;
  if (!(cost >= 2 && cost <= SCRYPT_OLD_COST && Number.isInteger(Math.log2(cost)))) return false;
  const expected = Buffer.from(hashHex, 'hex');
  if (expected.length === 0) return false;
  const actual = scryptSync(password, Buffer.from(saltHex, 'hex'), expected.length, { N: cost });
  return timingSafeEqual(expected, actual);
}

export function six_digit_code(): string {
  return randomInt(0, 1_000_000).toString().padStart(6, '0');
}

export function new_pending_code(): PendingCode {
  return { code: six_digit_code(), expiresAt: Date.now() + CODE_LIFETIME_MS, attempts: 0 };
}

export function recovery_code(): string {
  const alphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
  const part = () => Array.from({ length: 5 }, () => alphabet[randomInt(alphabet.length)]).join('');
  return `${part()}-${part()}`;
}

export function normalise_recovery_code(code: string): string {
  return code.trim().toUpperCase();
}

// "demo@example.com" → "d***@example.com"; an address without "@" keeps only its first character.
export function mask_email(email: string): string {
  const at = email.indexOf('@');
  const local = at < 0 ? email : email.slice(0, at);
  const domain = at < 0 ? '' : email.slice(at);
  return `${local.slice(0, 1)}***${domain}`;
}

export function bearer_token(headers: IncomingHttpHeaders): string | null {
  const value = headers.authorization;
  if (value === undefined) return null;
  const match = /^Bearer\s+(\S+)\s*$/i.exec(value);
  return match ? match[1]! : null;
}

export class Accounts {
  private readonly data: AccountsSection;

  constructor(store: Store) {
    this.data = store.section<AccountsSection>('accounts', () => ({ nextUserId: 1, users: [], sessions: [], trust: [] }));
  }

  users(): readonly UserRecord[] {
    return this.data.users;
  }

  find_by_name(username: string): UserRecord | undefined {
    const wanted = username.toLowerCase();
    return this.data.users.find((user) => user.username.toLowerCase() === wanted);
  }

  find_by_email(email: string): UserRecord | undefined {
    const wanted = email.toLowerCase();
    return this.data.users.find((user) => user.email.toLowerCase() === wanted);
  }

  find_by_id(id: number): UserRecord | undefined {
    return this.data.users.find((user) => user.id === id);
  }

  // Throws 409 when the name or the address is taken (names compare without case).
  create(fields: { username: string; email: string; password: string }): UserRecord {
    if (this.find_by_name(fields.username)) throw new HttpError(409, 'Bu kullanıcı adı alınmış');
    if (fields.email !== '' && this.find_by_email(fields.email)) throw new HttpError(409, 'Bu e-posta adresi kayıtlı');
    const user: UserRecord = {
      id: this.data.nextUserId++,
      username: fields.username,
      email: fields.email,
      passwordHash: hash_password(fields.password),
      isAdmin: false,
      badge: 'none',
      avatarFileId: null,
      verifiedEmail: true,
      requireIpVerification: false,
      twoFactor: null,
      frozen: null,
      lockReason: '',
      emailCode: null,
      ipCode: null,
      createdAt: new Date().toISOString(),
    };
    this.data.users.push(user);
    return user;
  }

  remove(id: number): void {
    this.data.users = this.data.users.filter((user) => user.id !== id);
    this.data.sessions = this.data.sessions.filter((session) => session.userId !== id);
    this.data.trust = this.data.trust.filter((entry) => entry.userId !== id);
  }

  open_session(user: UserRecord, deviceName: string, platform: string, userAgent = ''): string {
    const token = random_token();
    const now = new Date().toISOString();
    this.data.nextSessionId ??= 1;
    this.data.sessions.push({
      tokenHash: hash_token(token),
      userId: user.id,
      createdAt: now,
      deviceName,
      platform,
      id: this.data.nextSessionId++,
      frozen: false,
      lastSeenAt: now,
      ip: '127.0.0.1',
      userAgent,
    });
    user.lastLoginAt = now;
    return token;
  }

  session_for_token(token: string | null): SessionRecord | undefined {
    if (token === null) return undefined;
    const tokenHash = hash_token(token);
    return this.data.sessions.find((entry) => entry.tokenHash === tokenHash);
  }

  user_for_token(token: string | null): UserRecord | undefined {
    const session = this.session_for_token(token);
    return session === undefined ? undefined : this.find_by_id(session.userId);
  }

  sessions_of(userId: number): SessionRecord[] {
    return this.data.sessions.filter((session) => session.userId === userId);
  }

  // Ends the sessions the predicate picks; gives how many ended.
  end_sessions(pick: (session: SessionRecord) => boolean): number {
    const before = this.data.sessions.length;
    this.data.sessions = this.data.sessions.filter((session) => !pick(session));
    return before - this.data.sessions.length;
  }

  // The signed-in user of the request. Throws 401: with "X-Auth-Reason" when the session or account is
  // frozen (the token stays valid, so the client can keep asking), without it for a missing or unknown token.
  authenticate(headers: IncomingHttpHeaders): UserRecord {
    const session = this.session_for_token(bearer_token(headers));
    const user = session === undefined ? undefined : this.find_by_id(session.userId);
    if (session === undefined || user === undefined) throw new HttpError(401, 'Unauthorized');
    session.lastSeenAt = new Date().toISOString();
    // A session frozen from the sessions list can do nothing until it is thawed from another one.
    if (session.frozen === true) throw new HttpError(401, 'Unauthorized', {}, { 'X-Auth-Reason': 'session_frozen' });
    if (user.frozen !== null) {
      throw new HttpError(401, user.lockReason === '' ? 'Unauthorized' : user.lockReason, {}, { 'X-Auth-Reason': user.frozen });
    }
    return user;
  }

  issue_trust_token(user: UserRecord): string {
    const token = random_token();
    this.data.trust.push({ tokenHash: hash_token(token), userId: user.id, expiresAt: Date.now() + TRUST_LIFETIME_MS });
    return token;
  }

  is_trusted(user: UserRecord, token: string): boolean {
    const now = Date.now();
    this.data.trust = this.data.trust.filter((entry) => entry.expiresAt > now);
    const tokenHash = hash_token(token);
    return this.data.trust.some((entry) => entry.userId === user.id && entry.tokenHash === tokenHash);
  }
}

// The user record as sign-in answers carry it.
export function user_view(user: UserRecord): Record<string, unknown> {
  return { id: user.id, username: user.username, isAdmin: user.isAdmin, badge: user.badge, email: user.email };
}

// The fuller record of "/auth/me".
export function me_view(user: UserRecord): Record<string, unknown> {
  return {
    ...user_view(user),
    avatarFileId: user.avatarFileId,
    twoFactorEnabled: user.twoFactor !== null,
    bio: user.bio ?? '',
    isProfilePublic: user.isProfilePublic ?? true,
    allowGroupInvites: user.allowGroupInvites ?? true,
    allowWorkspaceInvites: user.allowWorkspaceInvites ?? true,
    createdAt: user.createdAt,
    lastLoginAt: user.lastLoginAt ?? null,
  };
}
