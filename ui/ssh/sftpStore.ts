// The `sftp` store: the SFTP panels' sessions and every native call they make. Several panels may be open at
// once (one per terminal pane), each with its own session, kept apart by its id: the state of its connection,
// the folder it shows and that folder's entries. A panel takes an id, opens it and lets it go when it closes;
// an answer that arrives for a session let go, or for a listing since replaced by a later one, is left unshown.
// The actions that say how they went hand their texts to the panel (`say`), which shows them in its flash line.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { shellFileSystem, shellPaths } from '../app/native/services'
import { errorText } from '../app/util/errorText'
import { latestAsk, type LatestAsk } from '../app/util/latestAsk'
import type { ConnectionSpec } from './connectionSpec'
import { childPath, localBaseName, localFileName, sftpApi, type FileEntry, type RemotePath } from './sftpApi'
import { addDownload, updateDownload } from './sftpDownloads'

export type SftpState = 'connecting' | 'ready' | 'error'

export interface SftpSession {
  state: SftpState
  /** The connection's failure, while `state` is 'error'. */
  error: string
  /** The folder shown; by its bytes too when a name in it is not UTF-8. */
  path: RemotePath
  entries: FileEntry[]
  loading: boolean
}

/** Where the panel's downloads go, inside the user's download folder. */
const DOWNLOAD_FOLDER = 'ostrel'

type Say = (text: string) => void

const quietly = (call: Promise<unknown>) => void call.catch(() => undefined)

export const useSftpStore = defineStore('sftp', () => {
  /** Each open panel's session, by its id; a session leaves it when its panel lets it go. */
  const sessions = ref<Record<string, SftpSession>>({})
  const listings = new Map<string, LatestAsk>()

  /** A new session id, not yet connected. */
  function begin(): string {
    const id = crypto.randomUUID()
    sessions.value[id] = { state: 'connecting', error: '', path: { text: '/' }, entries: [], loading: false }
    listings.set(id, latestAsk())
    return id
  }

  /**
   * Connects session `id` and lists the folder `start` names once connected (else the home folder, else
   * "/"). A session let go while it was connecting is closed at once.
   */
  async function open(id: string, spec: ConnectionSpec, start: () => string | null | undefined, say: Say): Promise<void> {
    try {
      await sftpApi.connect(id, spec)
    } catch (e) {
      const session = sessions.value[id]
      if (session) Object.assign(session, { state: 'error', error: errorText(e) })
      return
    }
    if (!sessions.value[id]) return quietly(sftpApi.close(id))
    let home: string | null = null
    try {
      home = await sftpApi.realpath(id, '.')
    } catch {
      home = null
    }
    const session = sessions.value[id]
    if (!session) return
    session.state = 'ready'
    await list(id, { text: start() || home || '/' }, say)
  }

  /** Shows the folder `target` in session `id`; only the latest listing asked is shown. */
  async function list(id: string, target: RemotePath, say: Say): Promise<void> {
    const asks = listings.get(id)
    if (!asks || !sessions.value[id]) return
    const ask = asks.next()
    sessions.value[id].loading = true
    try {
      const answer = await sftpApi.list(id, target)
      const session = sessions.value[id]
      if (!session || !asks.isLatest(ask)) return
      session.entries = answer.filter((e) => e.name !== '.' && e.name !== '..')
      session.path = target
    } catch (e) {
      if (sessions.value[id] && asks.isLatest(ask)) say(errorText(e))
    } finally {
      const session = sessions.value[id]
      if (session && asks.isLatest(ask)) session.loading = false
    }
  }

  /** Lists session `id`'s folder again, as it stands now. */
  function refresh(id: string, say: Say): Promise<void> {
    const session = sessions.value[id]
    return session ? list(id, session.path, say) : Promise.resolve()
  }

  const inHere = (id: string, entry: FileEntry) => childPath(sessions.value[id]!.path, entry.name, entry.nameRaw)

  /**
   * Downloads a file into the fixed folder, under a name that stays inside it; the downloads list shows how
   * it went, and removing its entry meanwhile stops it.
   */
  async function download(id: string, entry: FileEntry, say: Say): Promise<void> {
    if (entry.is_dir || !sessions.value[id]) return
    const remote = inHere(id, entry)
    let localPath: string
    try {
      const folder = await shellPaths.join(await shellPaths.downloadDir(), DOWNLOAD_FOLDER)
      await shellFileSystem.mkdir(folder).catch(() => undefined)
      localPath = await shellPaths.join(folder, localFileName(entry.name))
    } catch (e) {
      return say(errorText(e))
    }
    const transferId = crypto.randomUUID()
    const job = addDownload(entry.name, localPath, transferId)
    try {
      await sftpApi.download(id, remote, localPath, transferId)
      updateDownload(job, { status: 'done' })
    } catch (e) {
      updateDownload(job, { status: 'error', error: errorText(e) })
    }
  }

  /** Uploads every file into the folder shown, one after the other, telling each failure and going on. */
  async function upload(id: string, files: string[], say: Say): Promise<void> {
    const session = sessions.value[id]
    if (!session || !files.length) return
    say('Yükleniyor…')
    const dir = session.path
    for (const file of files) {
      try {
        await sftpApi.upload(id, file, childPath(dir, localBaseName(file)))
      } catch (e) {
        say(errorText(e))
      }
    }
    say('Yüklendi')
    await refresh(id, say)
  }

  /** Runs a change of the folder shown; on success tells `done` and lists the folder again. */
  async function change(id: string, call: () => Promise<unknown>, done: string, say: Say): Promise<void> {
    try {
      await call()
    } catch (e) {
      return say(errorText(e))
    }
    say(done)
    await refresh(id, say)
  }

  function mkdir(id: string, name: string, say: Say): Promise<void> {
    const trimmed = name.trim()
    const session = sessions.value[id]
    if (!trimmed || !session) return Promise.resolve()
    return change(id, () => sftpApi.mkdir(id, childPath(session.path, trimmed)), 'Klasör oluşturuldu', say)
  }

  function rename(id: string, entry: FileEntry, next: string, say: Say): Promise<void> {
    const session = sessions.value[id]
    if (!session) return Promise.resolve()
    return change(id, () => sftpApi.rename(id, inHere(id, entry), childPath(session.path, next)), 'Yeniden adlandırıldı', say)
  }

  function remove(id: string, entry: FileEntry, say: Say): Promise<void> {
    if (!sessions.value[id]) return Promise.resolve()
    return change(id, () => sftpApi.remove(id, inHere(id, entry), entry.is_dir), 'Silindi', say)
  }

  /** Lets session `id` go with its panel: it is closed, and what it still answers is left unshown. */
  function release(id: string): void {
    delete sessions.value[id]
    listings.delete(id)
    quietly(sftpApi.close(id))
  }

  return { sessions, begin, open, list, refresh, download, upload, mkdir, rename, remove, release }
})
