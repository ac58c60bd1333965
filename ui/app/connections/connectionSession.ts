// The one native session of a page that holds one at a time (the database and Redis pages), with the
// saved connections it opens from. The store that holds it owns the session: a job stands for it while
// it is open (the job's cancel ends it), so the page may go and come back to it. A sign-out closes it and
// clears everything the user typed or saw, since the next user gets the same store; a connect answered
// after the sign-out is closed at once (openSession).
import { onScopeDispose, ref } from 'vue'
import { registerLifecycle } from '../hub/registry'
import { isNativeShell } from '../platform'
import { useJobsStore } from '../stores/jobsStore'
import { useBusy } from '../util/busy'
import { errorText } from '../util/errorText'
import type { Flash } from '../util/flash'
import { openSession } from './openSession'
import { profilesOf, type ConnectionProfile, type ProfileApi } from './profiles'

/** A saved connection as the form describes it. */
export interface ProfileToSave {
  name: string
  data: Record<string, unknown>
}

export interface ConnectionSessionOptions<R extends { host?: string }> {
  /** Where the page's short texts go. */
  flash: Flash
  profileApi: ProfileApi
  /** The form as a saved connection, or the text that says what it lacks. */
  profileToSave(): ProfileToSave | string
  /** The native commands that open a session under an id and close it. */
  native: { connect(id: string, record: R): Promise<unknown>; close(id: string): Promise<unknown> }
  /** The text shown outside the desktop program, where there is no native side. */
  desktopOnly: string
  /** The text that says what a record to connect with lacks, or null when it is complete. */
  missing(record: R): string | null
  /** The page's title for an open session. */
  titleOf(record: R): string
  /** The job that stands for the open session; its label is made from the title. */
  job: { id: string; label(title: string): string; path: string; icon: string }
  /** The page's first loads, once the session is open. */
  opened(record: R): Promise<unknown> | void
  /**
   * Asked before a disconnect that the user or a job's cancel starts; the session stays open when it
   * answers false (the user chose to stay, as with a transaction still open).
   */
  mayClose?(): Promise<boolean>
  /** Clears what the page showed of a session that closed. */
  closed(): void
  /** Clears the rest of what the user typed or saw, at a sign-out. */
  forget(): void
}

export function useConnectionSession<R extends { host?: string }>(o: ConnectionSessionOptions<R>) {
  const jobs = useJobsStore()
  const { flash } = o
  /** Counts the sign-outs: a connect answered after one is closed at once instead of opened. */
  let epoch = 0
  const profiles = ref<ConnectionProfile[]>([])
  const sessionId = ref<string | null>(null)
  const connected = ref(false)
  const listMode = ref(true)
  const connecting = ref(false)
  const title = ref('')
  const sessionHost = ref('')

  async function listProfiles() {
    profiles.value = profilesOf(await o.profileApi.list())
  }

  // A saved connection is sent once at a time: a second press while it is on its way would save it twice.
  const profileSaving = useBusy()
  const saveProfile = () => profileSaving.run(saveProfileNow)

  async function saveProfileNow() {
    const profile = o.profileToSave()
    if (typeof profile === 'string') return flash.show(profile)
    const result = await o.profileApi.save(profile.name, profile.data)
    if (!result.ok) return flash.show('Kaydedilemedi')
    flash.show('Bağlantı kaydedildi')
    await listProfiles()
  }

  async function connect(record: R) {
    if (!isNativeShell()) return flash.show(o.desktopOnly)
    const lack = o.missing(record)
    if (lack) return flash.show(lack)
    connecting.value = true
    const started = epoch
    try {
      const id = await openSession(
        (id) => o.native.connect(id, record),
        (id) => o.native.close(id),
        () => started === epoch,
        (e) => flash.show(errorText(e)),
      )
      if (!id) return
      sessionId.value = id
      connected.value = true
      title.value = o.titleOf(record)
      const { id: jobId, label, path, icon } = o.job
      jobs.start({ id: jobId, label: label(title.value), path, icon, cancel: disconnect, session: true })
      sessionHost.value = record.host ?? ''
      await o.opened(record)
    } finally {
      connecting.value = false
    }
  }

  /** Closes the open session, unless the page's question keeps it; answers whether it closed. */
  async function disconnect(): Promise<boolean> {
    if (sessionId.value && o.mayClose && !(await o.mayClose())) return false
    const id = sessionId.value
    if (id) await o.native.close(id).catch(() => undefined)
    sessionId.value = null
    connected.value = false
    listMode.value = true
    jobs.finish(o.job.id)
    o.closed()
    return true
  }

  /** Closes the open session and forgets everything: nobody is signed in any more. */
  function reset() {
    epoch++
    const id = sessionId.value
    if (id) void o.native.close(id).catch(() => undefined)
    jobs.finish(o.job.id)
    flash.clear()
    profiles.value = []
    sessionId.value = null
    connected.value = false
    listMode.value = true
    connecting.value = false
    title.value = ''
    sessionHost.value = ''
    o.forget()
  }
  onScopeDispose(registerLifecycle({ onSignOut: reset }))

  return { profiles, sessionId, connected, listMode, connecting, title, sessionHost, listProfiles, saveProfile, profileSaving, connect, disconnect, reset }
}
