// Control endpoints for accounts: tests create users with the flags a flow needs (second factor,
// unverified address, IP check, frozen session or account) and change them later.

import {
  hash_password,
  hash_token,
  normalise_recovery_code,
  recovery_code,
  type FrozenReason,
  type TwoFactorSetting,
  type UserRecord,
} from '../accounts.ts';
import { HttpError, bool_field, json, text_field } from '../http.ts';
import type { RouteFamily } from '../service.ts';
import { base32_decode } from '../totp.ts';

const RECOVERY_CODE_COUNT = 8;

function frozen_field(body: Record<string, unknown>): FrozenReason | null | undefined {
  if (!('frozen' in body)) return undefined;
  const { frozen } = body;
  if (frozen === null || frozen === 'session_frozen' || frozen === 'account_frozen') return frozen;
  throw new HttpError(400, 'frozen must be "session_frozen", "account_frozen" or null');
}

// The second-factor setting and the recovery codes in clear (they are shown once, to the test).
function two_factor_field(body: Record<string, unknown>): { setting: TwoFactorSetting | null; recoveryCodes: string[] } | undefined {
  if (!('twoFactor' in body)) return undefined;
  const value = body.twoFactor;
  if (value === null || value === false) return { setting: null, recoveryCodes: [] };
  if (typeof value !== 'object' || Array.isArray(value)) throw new HttpError(400, 'twoFactor must be an object or null');
  const fields = value as Record<string, unknown>;
  const secret = text_field(fields, 'secret') ?? null;
  const code = text_field(fields, 'code')?.trim() ?? null;
  if (secret === null && (code === null || code === '')) throw new HttpError(400, 'twoFactor needs a secret or a code');
  if (secret !== null && !base32_decode(secret)?.length) throw new HttpError(400, 'twoFactor.secret must be Base32');
  let recoveryCodes: string[];
  if (fields.recoveryCodes === undefined) {
    recoveryCodes = Array.from({ length: RECOVERY_CODE_COUNT }, recovery_code);
  } else if (Array.isArray(fields.recoveryCodes) && fields.recoveryCodes.every((entry) => typeof entry === 'string')) {
    recoveryCodes = fields.recoveryCodes as string[];
  } else {
    throw new HttpError(400, 'twoFactor.recoveryCodes must be a list of texts');
  }
  return {
    setting: {
      secret,
      code,
      recoveryCodeHashes: recoveryCodes.map((entry) => hash_token(normalise_recovery_code(entry))),
    },
    recoveryCodes,
  };
}

function control_view(user: UserRecord, recoveryCodes?: string[]): Record<string, unknown> {
  const view: Record<string, unknown> = {
    id: user.id,
    username: user.username,
    email: user.email,
    isAdmin: user.isAdmin,
    badge: user.badge,
    verifiedEmail: user.verifiedEmail,
    requireIpVerification: user.requireIpVerification,
    twoFactor: user.twoFactor === null ? null : { secret: user.twoFactor.secret, code: user.twoFactor.code },
    frozen: user.frozen,
    lockReason: user.lockReason,
    pendingEmailCode: user.emailCode?.code ?? null,
    pendingIpCode: user.ipCode?.code ?? null,
  };
  if (recoveryCodes !== undefined) view.recoveryCodes = recoveryCodes;
  return view;
}

// Applies the optional fields shared by create and change; gives the new recovery codes, if any.
function apply_fields(user: UserRecord, body: Record<string, unknown>): string[] | undefined {
  const password = text_field(body, 'password');
  if (password !== undefined) user.passwordHash = hash_password(password);
  const email = text_field(body, 'email');
  if (email !== undefined) user.email = email;
  const verifiedEmail = bool_field(body, 'verifiedEmail');
  if (verifiedEmail !== undefined) user.verifiedEmail = verifiedEmail;
  const requireIp = bool_field(body, 'requireIpVerification');
  if (requireIp !== undefined) user.requireIpVerification = requireIp;
  const isAdmin = bool_field(body, 'isAdmin');
  if (isAdmin !== undefined) user.isAdmin = isAdmin;
  const badge = text_field(body, 'badge');
  if (badge !== undefined) user.badge = badge;
  const frozen = frozen_field(body);
  if (frozen !== undefined) user.frozen = frozen;
  const lockReason = text_field(body, 'lockReason');
  if (lockReason !== undefined) user.lockReason = lockReason;
  const twoFactor = two_factor_field(body);
  if (twoFactor === undefined) return undefined;
  user.twoFactor = twoFactor.setting;
  return twoFactor.recoveryCodes;
}

export const users: RouteFamily = {
  name: 'users',
  register(router, { accounts }) {
    router.post('/__control/users', (ctx) => {
      const body = ctx.object();
      const username = text_field(body, 'username');
      const password = text_field(body, 'password');
      if (!username || !password) throw new HttpError(400, 'username and password are required');
      const user = accounts.create({ username, email: text_field(body, 'email') ?? '', password });
      try {
        return json(201, control_view(user, apply_fields(user, body)));
      } catch (error) {
        // A bad field leaves no half-made account behind.
        accounts.remove(user.id);
        throw error;
      }
    });

    const find = (username: string): UserRecord => {
      const user = accounts.find_by_name(username);
      if (user === undefined) throw new HttpError(404, `no user ${username}`);
      return user;
    };

    router.get('/__control/users/:username', (ctx) => json(200, control_view(find(ctx.params.username!))));

    router.patch('/__control/users/:username', (ctx) => {
      const user = find(ctx.params.username!);
      const body = ctx.object();
      // Tried on a copy first, so a bad field changes nothing.
      apply_fields(structuredClone(user), body);
      const recoveryCodes = apply_fields(user, body);
      return json(200, control_view(user, recoveryCodes));
    });
  },
};
