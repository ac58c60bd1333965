// The `account` store: the signed-in user's record as the profile page shows it, the activity log, and
// the changes the page makes to the account (profile fields, avatar, password, e-mail, deletion), with the
// short text at the head of the page that says how one went (the page's panels report there too). The
// page keeps its forms; the state lives as long as the page (`reset` when it goes). Loads overlap (a
// change reloads while an earlier load is on its way): only the load asked for last is shown.
// The security tab's login sessions and two-factor state live here too; their panels report to the page
// themselves, so those actions answer with the text to report instead of showing it.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { useAuthStore } from '../app/auth/authStore'
import { useFlash } from '../app/util/flash'
import { latestAsk } from '../app/util/latestAsk'
import {
  accountApi,
  usageApi,
  type AccountRecord,
  type ActivityEntry,
  type LoginSession,
  type ProfileFields,
  type TwoFactorSetup,
  type TwoFactorState,
} from './accountApi'
import { avatarProblem, isEmail, MIN_USERNAME, passwordProblem, RULE_TEXTS } from './accountRules'
import { failureText } from '../app/api/errors'

export const PROFILE_FLASH_MS = 4_000

export type FlashKind = 'ok' | 'err'

/** What a panel's action asks the page to show at its head. */
export interface Report {
  kind: FlashKind
  text: string
}

/** A panel action's answer: its data, or the refusal to report. */
export type Outcome<T> = { ok: true; data: T } | { ok: false; report: Report }

export type SessionChange = 'revoke' | 'freeze' | 'unfreeze' | 'delete'

const SESSION_CHANGES: Record<SessionChange, { call: (id: number) => ReturnType<typeof accountApi.revokeSession>; done: string }> = {
  revoke: { call: (id) => accountApi.revokeSession(id), done: 'Cihaz çıkarıldı' },
  freeze: { call: (id) => accountApi.freezeSession(id), done: 'Cihaz donduruldu' },
  unfreeze: { call: (id) => accountApi.unfreezeSession(id), done: 'Cihaz çözüldü' },
  delete: { call: (id) => accountApi.deleteSession(id), done: 'Cihaz silindi' },
}

const refused = (text: string): { ok: false; report: Report } => ({ ok: false, report: { kind: 'err', text } })

const errorOf = (r: { ok: boolean; status?: number; error?: string }, fallback: string) => failureText(r, fallback)

/** The refusal text of a change the service may not offer yet (it answers 404 then). */
const notYet = (r: { ok: boolean; status: number; error?: string }, missing: string, fallback: string) =>
  r.status === 404 ? missing : errorOf(r, fallback)

export const useAccountStore = defineStore('account', () => {
  const auth = useAuthStore()
  const account = ref<AccountRecord | null>(null)
  const loading = ref(false)
  const saving = ref(false)
  const avatarBusy = ref(false)
  const passwordBusy = ref(false)
  const emailBusy = ref(false)
  const deleting = ref(false)
  const activity = ref<ActivityEntry[]>([])
  const activityLoading = ref(false)
  const twoFactorOn = computed(() => account.value?.twoFactorEnabled === true)

  const flashText = useFlash(PROFILE_FLASH_MS)
  const flashKind = ref<FlashKind>('ok')
  const flash = computed(() => (flashText.text.value ? { kind: flashKind.value, text: flashText.text.value } : null))
  function say(kind: FlashKind, text: string): void {
    flashKind.value = kind
    flashText.show(text)
  }

  let asked = 0

  async function load(): Promise<void> {
    const mine = ++asked
    loading.value = true
    const r = await accountApi.me()
    if (mine !== asked) return
    loading.value = false
    if (!r.ok || !r.data) {
      say('err', errorOf(r, 'Profil yüklenemedi'))
      return
    }
    account.value = r.data
  }

  /** After a change: the record again, and the signed-in user the frame shows. */
  async function refresh(): Promise<void> {
    await load()
    await auth.fetchMe()
  }

  async function saveProfile(fields: ProfileFields): Promise<void> {
    if (saving.value) return
    const username = fields.username.trim()
    if (username.length < MIN_USERNAME) {
      say('err', RULE_TEXTS.shortUsername)
      return
    }
    saving.value = true
    const r = await accountApi.update({ ...fields, username, bio: fields.bio.trim() })
    saving.value = false
    if (!r.ok) {
      say('err', errorOf(r, 'Kaydedilemedi'))
      return
    }
    say('ok', 'Profil kaydedildi')
    await refresh()
  }

  async function uploadAvatar(file: File): Promise<void> {
    const problem = avatarProblem(file)
    if (problem) {
      say('err', problem)
      return
    }
    avatarBusy.value = true
    const r = await accountApi.uploadAvatar(file)
    avatarBusy.value = false
    if (!r.ok) {
      say('err', errorOf(r, 'Avatar yüklenemedi'))
      return
    }
    say('ok', 'Avatar güncellendi')
    await refresh()
  }

  async function removeAvatar(): Promise<void> {
    avatarBusy.value = true
    const r = await accountApi.deleteAvatar()
    avatarBusy.value = false
    if (!r.ok) {
      say('err', errorOf(r, 'Avatar silinemedi'))
      return
    }
    await refresh()
  }

  /** True once the service has changed the password. */
  async function changePassword(current: string, next: string, repeat: string): Promise<boolean> {
    const problem = passwordProblem(next, repeat)
    if (problem) {
      say('err', problem)
      return false
    }
    passwordBusy.value = true
    const r = await accountApi.changePassword(current, next)
    passwordBusy.value = false
    if (!r.ok) {
      say('err', notYet(r, 'Şifre değiştirme henüz sunucuda etkin değil', 'Şifre değiştirilemedi'))
      return false
    }
    say('ok', 'Şifre değiştirildi')
    return true
  }

  /**
   * True once the service has taken the new address; the page empties its form then, before it shows
   * the change with `refresh`.
   */
  async function changeEmail(address: string, password: string): Promise<boolean> {
    if (!isEmail(address)) {
      say('err', RULE_TEXTS.badEmail)
      return false
    }
    emailBusy.value = true
    const r = await accountApi.changeEmail(address.trim(), password)
    emailBusy.value = false
    if (!r.ok) {
      say('err', notYet(r, 'E-posta değiştirme henüz sunucuda etkin değil', 'E-posta değiştirilemedi'))
      return false
    }
    say('ok', r.data?.requiresVerification === true ? 'Yeni adresine doğrulama kodu gönderildi' : 'E-posta güncellendi')
    return true
  }

  /** Deletes the account (with the authenticator's code when two-factor sign-in is on) and signs out; true then. */
  async function deleteAccount(password: string, code: string): Promise<boolean> {
    if (!password) {
      say('err', 'Şifreni gir')
      return false
    }
    if (twoFactorOn.value && code.trim().length < 6) {
      say('err', 'Doğrulama kodunu gir')
      return false
    }
    deleting.value = true
    const r = await accountApi.deleteAccount(password, twoFactorOn.value ? code.trim() : undefined)
    deleting.value = false
    if (!r.ok) {
      say('err', notYet(r, 'Hesap silme henüz sunucuda etkin değil', 'Hesap silinemedi'))
      return false
    }
    auth.logout()
    return true
  }

  async function loadActivity(): Promise<void> {
    activityLoading.value = true
    const r = await accountApi.activity(1, 40)
    activityLoading.value = false
    activity.value = r.ok && Array.isArray(r.data) ? r.data : []
  }

  const sessions = ref<LoginSession[]>([])
  const sessionsLoading = ref(false)
  const sessionBusy = ref<number | 'others' | null>(null)
  const sessionsAsk = latestAsk()

  async function loadSessions(): Promise<Report | null> {
    const mine = sessionsAsk.next()
    sessionsLoading.value = true
    const r = await accountApi.sessions()
    if (!sessionsAsk.isLatest(mine)) return null
    sessionsLoading.value = false
    if (!r.ok) {
      return { kind: 'err', text: r.status === 404 ? 'Cihaz listesi henüz sunucuda etkin değil' : errorOf(r, 'Cihazlar yüklenemedi') }
    }
    sessions.value = Array.isArray(r.data) ? r.data : []
    return null
  }

  async function performSession(busy: number | 'others', call: () => Promise<{ ok: boolean; error?: string }>, done: string): Promise<Report> {
    sessionBusy.value = busy
    const r = await call()
    sessionBusy.value = null
    return r.ok ? { kind: 'ok', text: done } : { kind: 'err', text: errorOf(r, 'İşlem başarısız') }
  }

  /** One session signed out, frozen, thawed or deleted; the panel reloads the list after it. */
  function changeSession(id: number, change: SessionChange): Promise<Report> {
    const { call, done } = SESSION_CHANGES[change]
    return performSession(id, () => call(id), done)
  }

  function revokeOtherSessions(): Promise<Report> {
    return performSession('others', () => accountApi.revokeOtherSessions(), 'Diğer cihazlardan çıkıldı')
  }

  const twoFactor = ref<TwoFactorState | null>(null)
  const twoFactorLoading = ref(true)
  const twoFactorBusy = ref(false)
  const twoFactorAsk = latestAsk()

  /** A 404 means the service has no two-factor sign-in yet: shown as switched off, without a report. */
  async function loadTwoFactor(): Promise<Report | null> {
    const mine = twoFactorAsk.next()
    twoFactorLoading.value = true
    const r = await accountApi.twoFactor()
    if (!twoFactorAsk.isLatest(mine)) return null
    twoFactorLoading.value = false
    if (r.ok && r.data) {
      twoFactor.value = r.data
      return null
    }
    twoFactor.value = null
    return !r.ok && r.status !== 404 ? { kind: 'err', text: errorOf(r, '2FA durumu alınamadı') } : null
  }

  async function twoFactorCall<T>(call: () => Promise<{ ok: boolean; error?: string; data?: T }>, fallback: string): Promise<Outcome<T>> {
    twoFactorBusy.value = true
    const r = await call()
    twoFactorBusy.value = false
    return r.ok && r.data ? { ok: true, data: r.data } : refused(errorOf(r, fallback))
  }

  function startTwoFactor(): Promise<Outcome<TwoFactorSetup>> {
    return twoFactorCall(() => accountApi.twoFactorSetup(), 'Kurulum başlatılamadı')
  }

  /** Switches the second factor on with the authenticator's code (blanks dropped); the recovery codes then. */
  async function enableTwoFactor(code: string): Promise<Outcome<string[]>> {
    const typed = code.replace(/\s+/g, '')
    if (typed.length < 6) return refused('Uygulamadaki 6 haneli kodu gir')
    const r = await twoFactorCall(() => accountApi.twoFactorEnable(typed), 'Kod doğrulanamadı')
    return r.ok ? { ok: true, data: r.data.recoveryCodes ?? [] } : r
  }

  async function disableTwoFactor(password: string, code: string): Promise<Outcome<null>> {
    if (!password || code.trim().length < 6) return refused('Şifre ve kod gerekli')
    twoFactorBusy.value = true
    const r = await accountApi.twoFactorDisable(password, code.trim())
    twoFactorBusy.value = false
    return r.ok ? { ok: true, data: null } : refused(errorOf(r, 'Kapatılamadı'))
  }

  /** New recovery codes (the old ones stop working), confirmed with the authenticator's code. */
  async function renewRecoveryCodes(code: string): Promise<Outcome<string[]>> {
    if (code.trim().length < 6) return refused('Uygulama kodunu gir')
    const r = await twoFactorCall(() => accountApi.twoFactorRecoveryCodes(code.trim()), 'Kodlar yenilenemedi')
    return r.ok ? { ok: true, data: r.data.recoveryCodes ?? [] } : r
  }

  /** The panels' state goes with the panel: shown again, it starts from a fresh load. */
  function resetSessions(): void {
    sessionsAsk.drop()
    sessions.value = []
    sessionsLoading.value = false
    sessionBusy.value = null
  }

  function resetTwoFactor(): void {
    twoFactorAsk.drop()
    twoFactor.value = null
    twoFactorLoading.value = true
    twoFactorBusy.value = false
  }

  function reset(): void {
    resetSessions()
    resetTwoFactor()
    asked++
    account.value = null
    loading.value = false
    activity.value = []
    activityLoading.value = false
    flashText.clear()
  }

  // The usage panel asks for one month after another as the user picks them: only the last pick is shown.
  const usageAsks = latestAsk()

  /** A month's usage (the current month without a key); null when a later pick replaced this one. */
  async function loadUsage(month: string | undefined) {
    const mine = usageAsks.next()
    const r = await usageApi.get(month)
    return usageAsks.isLatest(mine) ? r : null
  }

  return {
    loadUsage,
    account,
    loading,
    saving,
    avatarBusy,
    passwordBusy,
    emailBusy,
    deleting,
    activity,
    activityLoading,
    twoFactorOn,
    flash,
    say,
    load,
    refresh,
    saveProfile,
    uploadAvatar,
    removeAvatar,
    changePassword,
    changeEmail,
    deleteAccount,
    loadActivity,
    sessions,
    sessionsLoading,
    sessionBusy,
    loadSessions,
    changeSession,
    revokeOtherSessions,
    twoFactor,
    twoFactorLoading,
    twoFactorBusy,
    loadTwoFactor,
    startTwoFactor,
    enableTwoFactor,
    disableTwoFactor,
    renewRecoveryCodes,
    resetSessions,
    resetTwoFactor,
    reset,
  }
})
