// The application's own settings inside the shell, in the key-value file "settings.json": the download
// folder and the ffmpeg path. Outside the shell the getters answer null and "" and the setters do nothing.
import { load, type KvStore } from '../native/kv'
import { isNativeShell } from '../platform'

const FILE = 'settings.json'

let store: Promise<KvStore> | null = null
function settings(): Promise<KvStore> {
  store ??= load(FILE)
  return store
}

async function getText(key: string): Promise<string | undefined> {
  try {
    const value = await (await settings()).get(key)
    return typeof value === 'string' ? value : undefined
  } catch {
    return undefined
  }
}

async function setText(key: string, value: string): Promise<void> {
  const s = await settings()
  await s.set(key, value)
  await s.save()
}

export const appSettings = {
  async getDownloadDir(): Promise<string | null> {
    if (!isNativeShell()) return null
    return (await getText('downloadDir')) ?? null
  },
  async setDownloadDir(dir: string): Promise<void> {
    if (!isNativeShell()) return
    await setText('downloadDir', dir)
  },
  async getFfmpegPath(): Promise<string> {
    if (!isNativeShell()) return ''
    return (await getText('ffmpegPath')) ?? ''
  },
  async setFfmpegPath(path: string): Promise<void> {
    if (!isNativeShell()) return
    await setText('ffmpegPath', path)
  },
}

/** Forgets the loaded store; for tests. */
export function resetAppSettingsForTests(): void {
  store = null
}
