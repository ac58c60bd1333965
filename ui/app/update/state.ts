// The update state shared by the frame and the profile view: the check against the service, the signed
// package found by the shell's updater, its download and install with progress, and the schedule.
// On the plain web nothing of this runs.
import { ref } from 'vue'
import { apiClient, ready } from '../api/client'
import { getVersion } from '../native/appInfo'
import { relaunch } from '../native/process'
import { check as checkUpdater, type Update } from '../native/updater'
import { appPlatform, isNativeShell } from '../platform'
import { errorText } from '../util/errorText'

export type UpdState = 'idle' | 'checking' | 'available' | 'downloading' | 'installing' | 'ready' | 'uptodate' | 'error'

export interface OfferedUpdate {
  version: string
  currentVersion: string
  date: string
  /** Release notes in Markdown. */
  body: string
  hard: boolean
  minSupported: string
}

/** The service's answer to the update check. */
export interface UpdateCheckAnswer {
  updateAvailable?: boolean
  version?: string | null
  pubDate?: string | null
  notes?: string | null
  hard?: boolean
  minSupported?: string | null
}

export const UPDATER_TIMEOUT_MS = 15_000
export const CHECK_EVERY_MS = 360 * 60 * 1000
export const CHECK_FAILED_TEXT = 'Kontrol edilemedi'
export const NO_PACKAGE_TEXT = 'Güncelleme paketi bulunamadı (latest.json)'

export const updState = ref<UpdState>('idle')
export const update = ref<OfferedUpdate | null>(null)
/** Download progress from 0 to 1. */
export const updProgress = ref(0)
export const updError = ref('')
/** The shell's own wording of the last failure when `updError` says it in the UI's words; else empty. */
export const updErrorDetail = ref('')
/** The version postponed with "Sonra"; it stays postponed for the page's life. */
export const dismissedVersion = ref<string | null>(null)
/**
 * True while the offered update is mandatory; the frame then shows nothing but the dialog. The check runs
 * beside the first page, which does not wait for it: a mandatory update it finds takes the page's place.
 */
export const hardBlock = ref(false)

let pending: Update | null = null
let identity: Promise<{ version: string; platform: string }> | null = null

// The current version and the platform text, read once; both are asked at once, as neither needs the
// other and a mandatory update should reach the dialog soon after the first page.
function readIdentity(): Promise<{ version: string; platform: string }> {
  if (!identity) {
    identity = Promise.all([
      getVersion().then(
        (v) => v || '0.0.0',
        () => '0.0.0',
      ),
      appPlatform().then(
        (p) => p || 'unknown',
        () => 'unknown',
      ),
    ]).then(([version, platform]) => ({ version, platform }))
  }
  return identity
}

/**
 * Asks the shell at once for what the first check needs (the version, the platform and the service's
 * settings), so that the check, started once the frame is mounted, finds them answered.
 */
export function prepareUpdateCheck(): void {
  if (!isNativeShell()) return
  void readIdentity()
  void ready()
}

// The shell's updater words its failures for the log, in English; the user reads them in the UI's words.
const SHELL_TEXTS: [RegExp, string][] = [
  [/^update check failed: HTTP 404\b/, NO_PACKAGE_TEXT],
  [/^update (check failed|manifest)\b/, CHECK_FAILED_TEXT],
  [/^update download failed\b/, 'Güncelleme indirilemedi'],
  [/^update rejected: the package address is not HTTPS\b/, 'Güncelleme reddedildi: paket adresi güvenli değil'],
  [/^update rejected\b|signature|public key|trusted comment|no update key configured/, 'Güncelleme paketi doğrulanamadı'],
]

function setError(error: unknown): void {
  const raw = errorText(error)
  const text = SHELL_TEXTS.find(([pattern]) => pattern.test(raw))?.[1]
  updError.value = text ?? raw
  updErrorDetail.value = text ? raw : ''
}

const busy = (state: UpdState) => state === 'downloading' || state === 'installing' || state === 'ready'

/** Runs one check; a manual one shows its failures, a scheduled one leaves the UI undisturbed. */
export async function checkForUpdate(manual = false): Promise<void> {
  if (!isNativeShell()) {
    if (manual) updState.value = 'uptodate'
    return
  }
  // A running install is never disturbed by the schedule or the hub.
  if (busy(updState.value)) return
  updState.value = 'checking'
  updError.value = ''
  updErrorDetail.value = ''
  try {
    const { version: current, platform } = await readIdentity()
    const result = await apiClient.get<UpdateCheckAnswer>(
      `/app/updates/check?current=${encodeURIComponent(current)}&platform=${encodeURIComponent(platform)}`,
    )
    if (!result.ok || !result.data) throw new Error((!result.ok && result.error) || CHECK_FAILED_TEXT)
    const answer = result.data
    if (!answer.updateAvailable) {
      pending = null
      update.value = null
      hardBlock.value = false
      updState.value = manual ? 'uptodate' : 'idle'
      return
    }
    try {
      pending = await checkUpdater({ timeoutMs: UPDATER_TIMEOUT_MS })
    } catch (error) {
      pending = null
      setError(error)
    }
    const hard = answer.hard === true
    update.value = {
      version: answer.version || pending?.version || '?',
      currentVersion: current,
      date: answer.pubDate || pending?.date || '',
      body: answer.notes || pending?.body || '',
      hard,
      minSupported: answer.minSupported || '',
    }
    hardBlock.value = hard
    if (pending) {
      updState.value = 'available'
    } else {
      updState.value = 'error'
      if (!updError.value) updError.value = NO_PACKAGE_TEXT
    }
  } catch (error) {
    updState.value = manual ? 'error' : 'idle'
    setError(error)
  }
}

/** Downloads and installs the pending update through the shell's updater, following its progress. */
export async function installUpdate(): Promise<void> {
  if (!pending) await checkForUpdate(true)
  const handle = pending
  if (!handle) return
  updState.value = 'downloading'
  updProgress.value = 0
  let total = 0
  let received = 0
  try {
    await handle.downloadAndInstall((event) => {
      if (event.event === 'Started') {
        total = event.data.contentLength ?? 0
      } else if (event.event === 'Progress') {
        received += event.data.chunkLength
        updProgress.value = total > 0 ? Math.min(1, received / total) : 0
      } else {
        updState.value = 'installing'
        updProgress.value = 1
      }
    })
    updState.value = 'ready'
  } catch (error) {
    updState.value = 'error'
    setError(error)
  }
}

/** Restarts the application so that the installed version runs. */
export async function relaunchApp(): Promise<void> {
  try {
    await relaunch()
  } catch (error) {
    setError(error)
  }
}

/** Postpones a non-mandatory update for the page's life. */
export function dismissUpdate(): void {
  if (hardBlock.value) return
  dismissedVersion.value = update.value?.version ?? null
  updState.value = 'idle'
}

let scheduled: (() => void) | null = null

/** Checks at once and again every 6 hours; on the plain web never. */
export function installUpdaterSchedule(): () => void {
  if (scheduled) return scheduled
  if (!isNativeShell()) {
    scheduled = () => {}
    return scheduled
  }
  void checkForUpdate()
  const interval = setInterval(() => void checkForUpdate(), CHECK_EVERY_MS)
  scheduled = () => clearInterval(interval)
  return scheduled
}

export function resetUpdateStateForTests(): void {
  scheduled?.()
  scheduled = null
  pending = null
  identity = null
  updState.value = 'idle'
  update.value = null
  updProgress.value = 0
  updError.value = ''
  updErrorDetail.value = ''
  dismissedVersion.value = null
  hardBlock.value = false
}
