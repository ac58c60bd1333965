// The `sharedLink` store: the public link shown at "/share/<code>" (a storage file's share link, perhaps
// with a password) or "/d/<id>" (a public upload), with what is known of its file, the password check,
// the download into the download list, the copied address, and the report of the link's content. It is
// the public side of sharing and asks nothing of the user's own storage. One link is shown at a time
// (the page asks for the one in its address each time it shows): an answer about a link since left (its
// info, its password check, its download) is left unshown however late it arrives.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { API_BASE, API_ORIGIN, isTakedown, mapApiError, takedownText } from '../app/api/client'
import { saveUrl } from '../app/downloads/downloadManager'
import { copyText } from '../app/util/clipboard'
import { useFlash } from '../app/util/flash'
import { latestAsk } from '../app/util/latestAsk'
import { abuseApi, BUILT_IN_REASONS, shareLinkApi, type LinkFileInfo, type ReportBody, type ReportReason } from './shareLinkApi'

export type LinkKind = 'file' | 'share'

export const COPY_FLASH_MS = 2000
/** A refused password says so for this long. */
export const VERIFY_FLASH_MS = 3000

const NOT_FOUND = 'Dosya bulunamadı ya da paylaşım süresi dolmuş.'

/** Why the link's info could not be shown. */
function infoFailure(r: { ok: boolean; status?: number; error?: string }): string {
  if (r.ok) return 'Bilgi alınamadı'
  if (isTakedown(r.status, r.error)) return takedownText()
  if (r.status === 404) return NOT_FOUND
  if (r.status === 0) return 'Sunucuya ulaşılamadı.'
  return mapApiError(r, 'Bilgi alınamadı')
}

export const useSharedLinkStore = defineStore('sharedLink', () => {
  const kind = ref<LinkKind>('share')
  const code = ref('')
  const loading = ref(false)
  /** Why the link could not be opened. */
  const loadError = ref('')
  const info = ref<LinkFileInfo | null>(null)
  /** The password check's token, which the share's download carries. */
  const token = ref('')
  const downloading = ref(false)
  /** How the last download went. */
  const message = ref('')
  const verifyFlash = useFlash(VERIFY_FLASH_MS)
  const copyFlash = useFlash(COPY_FLASH_MS)
  /** The asks about the link shown; opening another puts them all out of date. */
  const infoAsk = latestAsk()
  const verifyAsk = latestAsk()
  const downloadAsk = latestAsk()

  const needsPassword = computed(() => kind.value === 'share' && info.value?.hasPassword === true && !token.value)
  const pageUrl = computed(() =>
    kind.value === 'share' ? `${API_ORIGIN}/share/${encodeURIComponent(code.value)}` : `${API_BASE}/files/download/${encodeURIComponent(code.value)}`,
  )

  /** Shows no link, and drops the answers about the last one still on their way. */
  function clearLink(): void {
    infoAsk.drop()
    verifyAsk.drop()
    downloadAsk.drop()
    code.value = ''
    loading.value = false
    loadError.value = ''
    info.value = null
    token.value = ''
    downloading.value = false
    message.value = ''
    verifyFlash.clear()
  }

  async function open(nextKind: LinkKind, nextCode: string): Promise<void> {
    clearLink()
    const mine = infoAsk.next()
    kind.value = nextKind
    code.value = nextCode
    loading.value = true
    const r = nextKind === 'share' ? await shareLinkApi.shareInfo(nextCode) : await shareLinkApi.fileInfo(nextCode)
    if (!infoAsk.isLatest(mine)) return
    loading.value = false
    if (!r.ok || !r.data) {
      loadError.value = infoFailure(r)
      return
    }
    info.value = r.data
  }

  /** Checks a share's password; the token it gives unlocks the download, a refusal says so for a while. */
  async function verify(password: string): Promise<void> {
    if (!password) return
    const mine = verifyAsk.next()
    const r = await shareLinkApi.shareVerify(code.value, password)
    if (!verifyAsk.isLatest(mine)) return
    if (r.ok && r.data?.token) {
      token.value = r.data.token
      verifyFlash.clear()
      return
    }
    verifyFlash.show(!r.ok && r.status === 404 ? 'Şifre doğrulama sunucuda henüz etkin değil' : (!r.ok ? r.error : r.data?.error) || 'Şifre yanlış')
  }

  async function download(): Promise<void> {
    const shown = info.value
    if (!shown || downloading.value) return
    const mine = downloadAsk.next()
    downloading.value = true
    message.value = ''
    const url = kind.value === 'share' ? shareLinkApi.shareDownloadUrl(code.value, token.value || undefined) : shareLinkApi.fileDownloadUrl(code.value)
    const outcome = await saveUrl(url, shown.fileName)
    if (!downloadAsk.isLatest(mine)) return
    downloading.value = false
    if (outcome.ok) message.value = 'İndirildi'
    else if ('canceled' in outcome && outcome.canceled) message.value = ''
    // A link that was used up or expired after the page opened answers its download as the info would.
    else if ('status' in outcome && outcome.status === 404 && kind.value === 'share') message.value = NOT_FOUND
    else message.value = mapApiError(outcome as { status?: number; error?: string }, 'İndirilemedi')
  }

  async function copyLink(): Promise<void> {
    copyFlash.show((await copyText(pageUrl.value)) ? 'Kopyalandı' : 'Kopyalanamadı')
  }

  // ---- the report of the link's content ----------------------------------------------------------

  const reasons = ref<ReportReason[]>(BUILT_IN_REASONS)
  const reportSending = ref(false)
  const reportError = ref('')
  const reported = ref(false)
  const reportAsk = latestAsk()

  /** The report dialog opens: the service's reasons, else the built-in ones. */
  async function openReport(): Promise<ReportReason[]> {
    const mine = reportAsk.next()
    reasons.value = BUILT_IN_REASONS
    reportSending.value = false
    reportError.value = ''
    reported.value = false
    const r = await abuseApi.reasons()
    if (!reportAsk.isLatest(mine)) return reasons.value
    const data = r.ok ? r.data : undefined
    const list = Array.isArray(data) ? data : Array.isArray(data?.reasons) ? data.reasons : []
    reasons.value = list.length > 0 ? list : BUILT_IN_REASONS
    return reasons.value
  }

  /** Sends the report; true once the service has it, else the dialog shows why not. */
  async function sendReport(body: ReportBody): Promise<boolean> {
    const mine = reportAsk.next()
    reportError.value = ''
    reportSending.value = true
    const r = await abuseApi.report(body)
    if (!reportAsk.isLatest(mine)) return false
    reportSending.value = false
    if (r.ok) reported.value = true
    else reportError.value = mapApiError(r, 'Bildirim gönderilemedi')
    return r.ok
  }

  /** The dialog closed: an answer still on its way is dropped. */
  function closeReport(): void {
    reportAsk.drop()
    reportSending.value = false
    reportError.value = ''
    reported.value = false
  }

  /** The page went: nothing is shown, and answers still on their way are dropped. */
  function close(): void {
    clearLink()
    copyFlash.clear()
    closeReport()
  }

  return {
    kind,
    code,
    loading,
    loadError,
    info,
    token,
    downloading,
    message,
    verifyText: verifyFlash.text,
    copiedText: copyFlash.text,
    needsPassword,
    pageUrl,
    open,
    verify,
    download,
    copyLink,
    reasons,
    reportSending,
    reportError,
    reported,
    openReport,
    sendReport,
    closeReport,
    close,
  }
})
