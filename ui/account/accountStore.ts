// The `account` store: the signed-in user's record as the profile page shows it, the activity log, and
// the changes the page makes to the account (profile fields, avatar, password, e-mail, deletion), with the
// short text at the head of the page that says how one went (the page's panels report there too). The
// page keeps its forms; the state lives as long as the page (`reset` when it goes). Loads overlap (a
// change reloads while an earlier load is on its way): only the load asked for last is shown.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { useAuthStore } from '../app/auth/authStore'
import { useFlash } from '../app/util/flash'
import { accountApi, type AccountRecord, type ActivityEntry, type ProfileFields } from './accountApi'
import { avatarProblem, isEmail, MIN_USERNAME, passwordProblem, RULE_TEXTS } from './accountRules'

export const PROFILE_FLASH_MS = 4_000

export type FlashKind = 'ok' | 'err'

const errorOf = (r: { ok: boolean; error?: string }, fallback: string) => (!r.ok && r.error) || fallback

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

  function reset(): void {
    asked++
    account.value = null
    loading.value = false
    activity.value = []
    activityLoading.value = false
    flashText.clear()
  }

  return {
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
    reset,
  }
})
