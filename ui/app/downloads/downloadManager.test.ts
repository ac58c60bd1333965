import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { resetConfigForTests } from '../api/client'
import { resetTokenStoreForTests } from '../api/tokenStore'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { resetAppSettingsForTests } from './appSettings'
import {
  cancelDownload,
  chooseDownloadDir,
  clearFinished,
  downloadFolder,
  INCOMPLETE_TEXT,
  NO_SPACE_RESUMABLE_TEXT,
  NO_SPACE_TEXT,
  NOT_LISTED_TEXT,
  removeDownload,
  pauseDownload,
  resetDownloadManagerForTests,
  resumeDownload,
  saveBytes,
  startDownload,
  type DownloadOutcome,
} from './downloadManager'
import { useDownloadsStore } from './downloadsStore'
import { taskRecordsSettled } from './taskRecords'
import { rowText } from '../../storage/downloadsText'
import { bytesOf, DOWNLOADS, installFakeShell, type FakeShell } from '../../storage/testing'

const FOLDER = `${DOWNLOADS}/ostrel`
let shell: FakeShell
let fake: FakeBridge

beforeEach(() => {
  localStorage.clear()
  resetTokenStoreForTests()
  resetConfigForTests()
  resetAppSettingsForTests()
  resetDownloadManagerForTests()
  setActivePinia(createPinia())
  fake = installFakeBridge()
  shell = installFakeShell(fake)
})

afterEach(() => {
  resetDownloadManagerForTests()
  uninstallFakeBridge()
})

function fakeDialogAnswers(answers: (string | null)[]): void {
  fake.answer('dialog|open', () => answers.shift() ?? null)
}

async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 500; i++) {
    if (check()) return
    await new Promise((r) => setTimeout(r, 2))
  }
  throw new Error(`timed out waiting for ${what}`)
}

/** Starts a download that is paused once `at` bytes were served; resolves the first outcome. */
async function startPausedAt(path: string, name: string, at: number): Promise<{ id: number; first: DownloadOutcome }> {
  let id = 0
  shell.afterChunk = (_p, sent) => {
    if (sent >= at && id) {
      shell.afterChunk = null
      pauseDownload(id)
    }
  }
  const running = startDownload(path, name)
  id = useDownloadsStore().tasks[0]!.id
  return { id, first: await running }
}

describe('single downloads inside the shell', () => {
  it('stream into a part file and are renamed into place when whole', async () => {
    const bytes = bytesOf(5500)
    shell.files.set('/api/storage/download/f1', { bytes, etag: '"v1"' })
    shell.disk.set(`${FOLDER}/rapor.pdf`, new Uint8Array([1]))
    expect(await startDownload('/storage/download/f1', 'rapor.pdf')).toEqual({ ok: true })
    const task = useDownloadsStore().tasks[0]!
    expect(task).toMatchObject({ status: 'done', path: `${FOLDER}/rapor (1).pdf`, loaded: 5500, total: 5500 })
    expect(shell.disk.get(`${FOLDER}/rapor (1).pdf`)).toEqual(bytes)
    expect(shell.disk.has(`${FOLDER}/rapor.pdf.part`)).toBe(false)
    expect(shell.disk.get(`${FOLDER}/rapor.pdf`)).toEqual(new Uint8Array([1]))
  })

  it('resume with Range and the first validator, appending a 206 from the offset', async () => {
    const bytes = bytesOf(9000)
    shell.files.set('/api/storage/download/f2', { bytes, etag: '"v1"' })
    const { id, first } = await startPausedAt('/storage/download/f2', 'film.mkv', 3000)
    expect(first).toEqual({ ok: false, canceled: true })
    const kept = shell.disk.get(`${FOLDER}/film.mkv.part`)!
    expect(kept.length).toBeGreaterThan(0)
    expect(kept.length).toBeLessThan(9000)
    expect(useDownloadsStore().find(id)).toMatchObject({ status: 'paused', loaded: kept.length })

    resumeDownload(id)
    await until(() => useDownloadsStore().find(id)?.status === 'done', 'the resumed download')
    const resumed = shell.requests.at(-1)!
    expect(resumed.headers['range']).toBe(`bytes=${kept.length}-`)
    expect(resumed.headers['if-range']).toBe('"v1"')
    expect(shell.disk.get(`${FOLDER}/film.mkv`)).toEqual(bytes)
  })

  const restarts: [string, (f: { bytes: Uint8Array; etag: string }) => Record<string, unknown>][] = [
    // The file changed meanwhile: If-Range no longer matches and the service sends the new file whole.
    ['a changed validator', (f) => ({ bytes: bytesOf(7000, 9), etag: '"v2"', _expect: bytesOf(7000, 9), base: f })],
    // The service ignores Range: its 200 replaces what was kept.
    ['a 200 to a Range request', (f) => ({ ...f, ignoreRange: true, _expect: f.bytes })],
    // A 206 that does not start where the part file ends is refused and the file fetched again whole.
    ['a 206 from the wrong offset', (f) => ({ ...f, wrongStart: 10, _expect: f.bytes })],
    // A cache that drops If-Range answers 206 from the offset of a changed file of the same size: its
    // validator differs from the kept one, so nothing is appended.
    ['a 206 with another validator (If-Range ignored)', () => ({ bytes: bytesOf(8000, 5), etag: '"v2"', ignoreIfRange: true, _expect: bytesOf(8000, 5) })],
  ]
  it.each(restarts)('restart from byte 0 after %s', async (_name, change) => {
    const original = { bytes: bytesOf(8000), etag: '"v1"' }
    shell.files.set('/api/storage/download/f3', original)
    const { id } = await startPausedAt('/storage/download/f3', 'veri.bin', 2000)
    const changed = change(original)
    const expected = changed._expect as Uint8Array
    shell.files.set('/api/storage/download/f3', changed as never)
    resumeDownload(id)
    await until(() => ['done', 'error'].includes(useDownloadsStore().find(id)?.status ?? ''), 'the restarted download')
    expect(useDownloadsStore().find(id)).toMatchObject({ status: 'done', loaded: expected.length })
    expect(shell.disk.get(`${FOLDER}/veri.bin`)).toEqual(expected)
  })

  it('a body shorter than announced is an error, never a finished file', async () => {
    shell.files.set('/api/storage/download/f4', { bytes: bytesOf(4000), etag: '"v1"', shortBy: 1500 })
    expect(await startDownload('/storage/download/f4', 'eksik.bin')).toEqual({ ok: false, error: INCOMPLETE_TEXT })
    expect(useDownloadsStore().tasks[0]).toMatchObject({ status: 'error', error: INCOMPLETE_TEXT })
    expect(shell.disk.has(`${FOLDER}/eksik.bin`)).toBe(false)
  })

  it('a refused answer is the task error with its status; cancel removes the task and the part file', async () => {
    shell.files.set('/api/storage/download/f5', { bytes: bytesOf(10), etag: '"x"', status: 403 })
    expect(await startDownload('/storage/download/f5', 'yasak.txt')).toEqual({ ok: false, error: 'HTTP 403', status: 403 })

    shell.files.set('/api/storage/download/f6', { bytes: bytesOf(6000), etag: '"v1"' })
    const { id } = await startPausedAt('/storage/download/f6', 'iptal.bin', 2000)
    expect(shell.disk.has(`${FOLDER}/iptal.bin.part`)).toBe(true)
    await cancelDownload(id)
    expect(useDownloadsStore().find(id)).toBeUndefined()
    expect(shell.disk.has(`${FOLDER}/iptal.bin.part`)).toBe(false)
  })
})

describe('the page and the bytes', () => {
  // The shell runs the transfer: the page makes the same few calls for a file of 1 KB and of 100 KB
  // (one per piece would be the page carrying the download), no answer or event it receives holds the
  // body, and it reads and writes no body itself.
  it('a download costs the page the same calls whatever its size, and nothing it receives carries the body', async () => {
    const received: unknown[] = []
    const invoke = fake.api.invoke
    fake.api.invoke = async (cmd, args) => {
      const answer = await invoke(cmd, args)
      received.push(answer)
      return answer
    }
    const listen = fake.api.listen
    fake.api.listen = (event, handler) => listen(event, (e) => {
      received.push(e.payload)
      handler(e)
    })
    const callsFor = async (size: number, name: string) => {
      shell.files.set(`/api/storage/download/${name}`, { bytes: bytesOf(size), etag: `"${name}"` })
      const before = fake.calls.length
      expect(await startDownload(`/storage/download/${name}`, `${name}.bin`)).toEqual({ ok: true })
      expect(shell.disk.get(`${FOLDER}/${name}.bin`)).toEqual(bytesOf(size))
      return fake.calls.slice(before).map((c) => c.cmd)
    }
    await callsFor(1000, 'ilk') // the download folder is looked up and made once
    const small = await callsFor(1000, 'kucuk')
    received.length = 0
    const large = await callsFor(100_000, 'buyuk')
    expect([...large].sort()).toEqual([...small].sort())
    expect(large.filter((c) => /^(http|fs)\|(fetch|fetch_read|fetch_read_body|write|write_fetched)$/.test(c))).toEqual([])
    for (const answer of received) {
      expect(answer instanceof Uint8Array).toBe(false)
      expect(JSON.stringify(answer ?? null).length).toBeLessThan(1000)
    }
  }, 60_000)
})

describe('what reaches the disk', () => {
  it('two tasks whose names are made safe alike each keep a part file and a final file of their own', async () => {
    shell.files.set('/api/storage/download/a', { bytes: bytesOf(6000, 1), etag: '"a"' })
    shell.files.set('/api/storage/download/b', { bytes: bytesOf(9000, 2), etag: '"b"' })
    // Both run at once, their pieces interleaved.
    const outcomes = await Promise.all([
      startDownload('/storage/download/a', 'rapor/2026.bin'),
      startDownload('/storage/download/b', 'rapor_2026.bin'),
    ])
    expect(outcomes).toEqual([{ ok: true }, { ok: true }])
    const byName = (n: string) => useDownloadsStore().tasks.find((t) => t.name === n)!
    expect(shell.disk.get(byName('rapor/2026.bin').path!)).toEqual(bytesOf(6000, 1))
    expect(shell.disk.get(byName('rapor_2026.bin').path!)).toEqual(bytesOf(9000, 2))
    expect([...shell.disk.keys()].filter((p) => p.endsWith('.part'))).toEqual([])
  })

  it('a 300-byte name is shortened to 255 bytes keeping its extension', async () => {
    const long = `${'ğ'.repeat(148)}.tar.gz`
    expect(new TextEncoder().encode(long).length).toBe(303)
    shell.files.set('/api/storage/download/l', { bytes: bytesOf(100), etag: '"l"' })
    expect(await startDownload('/storage/download/l', long)).toEqual({ ok: true })
    const name = useDownloadsStore().tasks[0]!.path!.split('/').pop()!
    expect(new TextEncoder().encode(name).length).toBeLessThanOrEqual(255)
    expect(name.endsWith('.gz')).toBe(true)
    expect(name.startsWith('ğğğ')).toBe(true)
  })

  it('a download folder removed since it was chosen is made again', async () => {
    shell.kv.set('settings.json:downloadDir', '/home/u/Seçilen')
    shell.dirs.add('/home/u/Seçilen')
    shell.files.set('/api/storage/download/d', { bytes: bytesOf(500), etag: '"d"' })
    expect(await startDownload('/storage/download/d', 'bir.bin')).toEqual({ ok: true })
    shell.dirs.delete('/home/u/Seçilen')
    shell.disk.clear()
    expect(await startDownload('/storage/download/d', 'iki.bin')).toEqual({ ok: true })
    expect(shell.disk.get('/home/u/Seçilen/iki.bin')).toEqual(bytesOf(500))
  })

  it('a folder chosen in the dialog is stored only when file access admits it, else the reason is given', async () => {
    fakeDialogAnswers(['/mnt/disk2/indirilenler', '/'])
    shell.refusedDirs.set('/', 'İndirme klasörü yapılamaz: / (dosya sisteminin kökü verilemez)')
    const reasons: string[] = []
    expect(await chooseDownloadDir((r) => reasons.push(r))).toBe('/mnt/disk2/indirilenler')
    expect(shell.kv.get('settings.json:downloadDir')).toBe('/mnt/disk2/indirilenler')
    expect(await chooseDownloadDir((r) => reasons.push(r))).toBeNull()
    expect(reasons).toEqual(['İndirme klasörü yapılamaz: / (dosya sisteminin kökü verilemez)'])
    expect(shell.kv.get('settings.json:downloadDir')).toBe('/mnt/disk2/indirilenler')
  })
})

describe('a full disk', () => {
  it('keeps the part file of a task that can go on from it, says so, and removing the task removes it', async () => {
    shell.files.set('/api/storage/download/s', { bytes: bytesOf(9000), etag: '"s"' })
    shell.room = 3000
    const outcome = await startDownload('/storage/download/s', 'büyük.iso')
    expect(outcome).toEqual({ ok: false, error: NO_SPACE_RESUMABLE_TEXT })
    const task = useDownloadsStore().tasks[0]!
    expect(rowText(task)).toBe(NO_SPACE_RESUMABLE_TEXT)
    const parts = () => [...shell.disk.keys()].filter((p) => p.endsWith('.part'))
    expect(parts()).toHaveLength(1)
    // Space was made: the resume continues from the part file.
    shell.room = null
    resumeDownload(task.id)
    await until(() => useDownloadsStore().find(task.id)?.status === 'done', 'the resumed download')
    expect(shell.disk.get(`${FOLDER}/büyük.iso`)).toEqual(bytesOf(9000))
    expect(shell.requests.at(-1)!.headers['range']).toBe('bytes=3000-')

    shell.room = 1000
    await startDownload('/storage/download/s', 'ikinci.iso')
    expect(parts()).toHaveLength(1)
    await removeDownload(useDownloadsStore().tasks[0]!.id)
    expect(parts()).toEqual([])
  })

  it('drops the part file of a task that cannot go on from it', async () => {
    shell.files.set('/api/storage/download/n', { bytes: bytesOf(5000), etag: '' })
    shell.room = 1000
    expect(await startDownload('/storage/download/n', 'doğrulayıcısız.bin')).toEqual({ ok: false, error: NO_SPACE_TEXT })
    expect([...shell.disk.keys()].filter((p) => p.endsWith('.part'))).toEqual([])
  })
})

describe('a stalled answer', () => {
  const idle = 'Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds'
  it('is tried again from where the part file ends, three attempts in all', async () => {
    const bytes = bytesOf(7000)
    shell.files.set('/api/storage/download/t', { bytes, etag: '"t"', breakAfter: { bytes: 3000, times: 2, error: idle } })
    expect(await startDownload('/storage/download/t', 'durgun.bin')).toEqual({ ok: true })
    expect(shell.disk.get(`${FOLDER}/durgun.bin`)).toEqual(bytes)
    const asked = shell.requests.filter((r) => r.path === '/api/storage/download/t')
    expect(asked.map((r) => r.headers['range'] ?? '')).toEqual(['', 'bytes=3000-', 'bytes=6000-'])
  })

  it('fails after three stalled attempts', async () => {
    shell.files.set('/api/storage/download/u', { bytes: bytesOf(7000), etag: '"u"', breakAfter: { bytes: 10, times: 3, error: idle } })
    expect(await startDownload('/storage/download/u', 'durgun.bin')).toEqual({ ok: false, error: INCOMPLETE_TEXT })
    expect(shell.requests.filter((r) => r.path === '/api/storage/download/u')).toHaveLength(3)
  })
})

describe('folder downloads', () => {
  it('number entries whose safe names collide, retry three times and drop a file that keeps failing', async () => {
    shell.kv.set('items:7', {
      items: [
        { type: 'file', id: 1, name: 'a/b.txt', fileId: 'x1', size: 1500 },
        { type: 'file', id: 2, name: 'a_b.txt', fileId: 'x2', size: 1200 },
        { type: 'folder', id: 8, name: 'Alt' },
        { type: 'folder', id: 9, name: 'Okunamaz' },
        { type: 'file', id: 3, name: 'bozuk.bin', fileId: 'x3', size: 10 },
      ],
    })
    shell.kv.set('items:8', { items: [{ type: 'file', id: 4, name: '..gizli', fileId: 'x4', fileSize: 700 }] })
    shell.files.set('/api/storage/download/x1', { bytes: bytesOf(1500, 1), etag: '"1"' })
    shell.files.set('/api/storage/download/x2', { bytes: bytesOf(1200, 2), etag: '"2"' })
    shell.files.set('/api/storage/download/x3', { bytes: bytesOf(10), etag: '"3"', status: 500 })
    shell.files.set('/api/storage/download/x4', { bytes: bytesOf(700, 4), etag: '"4"' })

    expect(await downloadFolder(7, 'Proje')).toEqual({ ok: false, error: '1 dosya inemedi' })
    const root = `${FOLDER}/Proje`
    expect(shell.disk.get(`${root}/a_b.txt`)).toEqual(bytesOf(1500, 1))
    expect(shell.disk.get(`${root}/a_b (1).txt`)).toEqual(bytesOf(1200, 2))
    expect(shell.disk.get(`${root}/Alt/_gizli`)).toEqual(bytesOf(700, 4))
    expect(shell.disk.has(`${root}/bozuk.bin`)).toBe(false)
    expect(shell.requests.filter((r) => r.path === '/api/storage/download/x3')).toHaveLength(3)
    expect(useDownloadsStore().tasks[0]).toMatchObject({
      name: 'Proje (4 dosya)',
      status: 'error',
      error: '1 dosya inemedi (3 denemeye rağmen)',
      path: root,
      folder: true,
      total: 3410,
    })
  })

  it('a pause in the third file resumes there without fetching the first two again', async () => {
    shell.kv.set('items:5', {
      items: [1, 2, 3].map((n) => ({ type: 'file', id: n, name: `f${n}.bin`, fileId: `y${n}`, size: 3000 })),
    })
    for (const n of [1, 2, 3]) shell.files.set(`/api/storage/download/y${n}`, { bytes: bytesOf(3000, n), etag: `"${n}"` })
    let id = 0
    shell.afterChunk = (path, sent) => {
      if (path.endsWith('/y3') && sent >= 1000) {
        shell.afterChunk = null
        pauseDownload(useDownloadsStore().tasks[0]!.id)
      }
    }
    expect(await downloadFolder(5, 'Üç')).toEqual({ ok: false, canceled: true })
    id = useDownloadsStore().tasks[0]!.id
    expect(useDownloadsStore().find(id)?.status).toBe('paused')
    const before = shell.requests.length
    resumeDownload(id)
    await until(() => useDownloadsStore().find(id)?.status === 'done', 'the resumed folder job')
    expect(shell.requests.slice(before).map((r) => r.path)).toEqual(['/api/storage/download/y3'])
    for (const n of [1, 2, 3]) expect(shell.disk.get(`${FOLDER}/Üç/f${n}.bin`)).toEqual(bytesOf(3000, n))
  })

  it('a subfolder that cannot be listed is said on the finished task', async () => {
    shell.kv.set('items:20', {
      items: [
        { type: 'file', id: 1, name: 'bir.txt', fileId: 'z1', size: 100 },
        { type: 'folder', id: 21, name: 'Kapalı' },
      ],
    })
    shell.files.set('/api/storage/download/z1', { bytes: bytesOf(100), etag: '"z"' })
    expect(await downloadFolder(20, 'Yarım')).toEqual({ ok: true })
    const task = useDownloadsStore().tasks[0]!
    expect(task).toMatchObject({ status: 'done', name: 'Yarım (1 dosya)' })
    expect(rowText(task)).toBe(`Tamamlandı · ${NOT_LISTED_TEXT}`)
  })

  it('is for the desktop only', async () => {
    uninstallFakeBridge()
    expect(await downloadFolder(1, 'x')).toEqual({ ok: false, error: 'Klasör indirme sadece masaüstünde' })
  })
})

describe('saved bytes', () => {
  it('never replace a file: taken names are numbered and creation is exclusive', async () => {
    shell.disk.set(`${FOLDER}/not.txt`, new Uint8Array([9]))
    shell.disk.set(`${FOLDER}/not (1).txt`, new Uint8Array([9]))
    expect(await saveBytes(new Uint8Array([1, 2, 3]), 'not.txt')).toEqual({ ok: true })
    expect(shell.disk.get(`${FOLDER}/not (2).txt`)).toEqual(new Uint8Array([1, 2, 3]))
    expect(shell.disk.get(`${FOLDER}/not.txt`)).toEqual(new Uint8Array([9]))
    expect(useDownloadsStore().tasks[0]).toMatchObject({ status: 'done', total: 3, loaded: 3 })
    // The download folder was made once and remembered in settings.json.
    expect(shell.kv.get('settings.json:downloadDir')).toBe(FOLDER)
  })
})

describe('across a restart of the program', () => {
  const parts = () => [...shell.disk.keys()].filter((p) => p.endsWith('.part'))

  /** Ends this run as the program's end would (what is in memory goes) and hydrates the saved list anew. */
  async function restart(): Promise<void> {
    await useDownloadsStore().settled()
    await taskRecordsSettled()
    resetDownloadManagerForTests()
    setActivePinia(createPinia())
    await useDownloadsStore().hydrate()
  }

  async function ended(id: number): Promise<void> {
    await until(() => ['done', 'error'].includes(useDownloadsStore().find(id)?.status ?? ''), 'the resumed download')
  }

  it('a paused download resumes into its own part file and lands under its own name', async () => {
    const bytes = bytesOf(9000)
    shell.files.set('/api/storage/download/r1', { bytes, etag: '"v1"' })
    const { id } = await startPausedAt('/storage/download/r1', 'film.mkv', 3000)
    const kept = shell.disk.get(`${FOLDER}/film.mkv.part`)!.length
    await restart()
    expect(useDownloadsStore().find(id)).toMatchObject({ status: 'paused', name: 'film.mkv' })
    resumeDownload(id)
    await ended(id)
    expect(useDownloadsStore().find(id)).toMatchObject({ status: 'done', path: `${FOLDER}/film.mkv` })
    expect(shell.requests.at(-1)!.headers).toMatchObject({ range: `bytes=${kept}-`, 'if-range': '"v1"' })
    expect(shell.disk.get(`${FOLDER}/film.mkv`)).toEqual(bytes)
    expect([...shell.disk.keys()]).toEqual([`${FOLDER}/film.mkv`])
    // A finished task keeps no record.
    expect(shell.kv.get('download-jobs.json:jobs')).toEqual({})
  })

  it('the validator of the bytes in the part file is the one kept, also after a restart from byte 0', async () => {
    shell.files.set('/api/storage/download/r2', { bytes: bytesOf(8000), etag: '"v1"' })
    const { id } = await startPausedAt('/storage/download/r2', 'değişen.bin', 2000)
    // Changed on the service: the resume gets the new file whole, and is paused again part of the way.
    const changed = bytesOf(7000, 4)
    shell.files.set('/api/storage/download/r2', { bytes: changed, etag: '"v2"' })
    shell.afterChunk = (_p, sent) => {
      if (sent >= 3000) {
        shell.afterChunk = null
        pauseDownload(id)
      }
    }
    resumeDownload(id)
    // Paused, and the transfer has ended: what it received is counted and in the part file.
    const partSize = () => shell.disk.get(`${FOLDER}/değişen.bin.part`)?.length ?? 0
    await until(() => {
      const task = useDownloadsStore().find(id)
      return task?.status === 'paused' && partSize() >= 3000 && task.loaded === partSize()
    }, 'the second pause')
    const kept = shell.disk.get(`${FOLDER}/değişen.bin.part`)!.length
    await restart()
    resumeDownload(id)
    await ended(id)
    expect(shell.requests.at(-1)!.headers).toMatchObject({ range: `bytes=${kept}-`, 'if-range': '"v2"' })
    expect(shell.disk.get(`${FOLDER}/değişen.bin`)).toEqual(changed)
  })

  const removals: [string, (id: number) => Promise<void>][] = [
    ['İptal (cancel)', (id) => cancelDownload(id)],
    ['Sil (remove)', (id) => removeDownload(id)],
  ]
  it.each(removals)('%s of a paused task takes its part file with it', async (_name, removal) => {
    shell.files.set('/api/storage/download/r3', { bytes: bytesOf(6000), etag: '"v1"' })
    const { id } = await startPausedAt('/storage/download/r3', 'iptal.iso', 2000)
    await restart()
    await removal(id)
    expect(useDownloadsStore().find(id)).toBeUndefined()
    expect(parts()).toEqual([])
    expect(shell.kv.get('download-jobs.json:jobs')).toEqual({})
  })

  it('a task that failed on a full disk still says why; Devam Et goes on from its part file once there is room', async () => {
    shell.files.set('/api/storage/download/r4', { bytes: bytesOf(9000), etag: '"s"' })
    shell.room = 3000
    expect(await startDownload('/storage/download/r4', 'büyük.iso')).toEqual({ ok: false, error: NO_SPACE_RESUMABLE_TEXT })
    const id = useDownloadsStore().tasks[0]!.id
    await restart()
    expect(rowText(useDownloadsStore().find(id)!)).toBe(NO_SPACE_RESUMABLE_TEXT)
    shell.room = null
    resumeDownload(id)
    // The row starts as failed: wait for the end of the resumed transfer, not for a failed row.
    await until(() => useDownloadsStore().find(id)?.status === 'done', 'the resumed download')
    expect(shell.requests.at(-1)!.headers).toMatchObject({ range: 'bytes=3000-', 'if-range': '"s"' })
    expect(shell.disk.get(`${FOLDER}/büyük.iso`)).toEqual(bytesOf(9000))
    expect(parts()).toEqual([])
  })

  const clearings: [string, () => Promise<void>][] = [
    ['Sil on its row', async () => removeDownload(useDownloadsStore().tasks[0]!.id)],
    ['Bitenleri Temizle', () => clearFinished()],
  ]
  it.each(clearings)('a task failed on a full disk frees its space by %s after a restart', async (_name, clear) => {
    shell.files.set('/api/storage/download/r5', { bytes: bytesOf(9000), etag: '"s"' })
    shell.room = 3000
    await startDownload('/storage/download/r5', 'dolu.iso')
    expect(parts()).toHaveLength(1)
    await restart()
    await clear()
    expect(useDownloadsStore().tasks).toEqual([])
    expect(parts()).toEqual([])
  })

  it('a failed task without a part file keeps its reason too', async () => {
    shell.files.set('/api/storage/download/r6', { bytes: bytesOf(10), etag: '"x"', status: 403 })
    await startDownload('/storage/download/r6', 'yasak.txt')
    await restart()
    expect(rowText(useDownloadsStore().tasks[0]!)).toBe('HTTP 403')
  })

  it('a task that was running when the program ended shows what its part file holds, and goes on from there', async () => {
    const bytes = bytesOf(9000)
    shell.files.set('/api/storage/download/r7', { bytes, etag: '"v1"' })
    // As the program left it: the list saved when the task was added, the record when its answer came.
    shell.kv.set('downloads.json:tasks', [{ id: 1, name: 'yarıda.bin', status: 'paused', loaded: 0, total: 0, srcPath: '/storage/download/r7' }])
    shell.kv.set('download-jobs.json:jobs', { '1': { srcPath: '/storage/download/r7', part: `${FOLDER}/yarıda.bin.part`, validator: '"v1"', total: 9000 } })
    shell.disk.set(`${FOLDER}/yarıda.bin.part`, bytes.subarray(0, 4000))
    await useDownloadsStore().hydrate()
    const task = useDownloadsStore().find(1)!
    expect(rowText(task)).toBe('Duraklatıldı · 44%')
    expect(task).toMatchObject({ loaded: 4000, total: 9000 })
    resumeDownload(1)
    await ended(1)
    expect(shell.requests.at(-1)!.headers).toMatchObject({ range: 'bytes=4000-', 'if-range': '"v1"' })
    expect(shell.disk.get(`${FOLDER}/yarıda.bin`)).toEqual(bytes)
  })

  it('records that no listed task owns go with their part files; a part file another record names stays', async () => {
    shell.kv.set('downloads.json:tasks', [
      { id: 2, name: 'yaşayan.bin', status: 'paused', loaded: 10, total: 100, srcPath: '/storage/download/live' },
      { id: 3, name: 'bitmiş.bin', status: 'done', loaded: 5, total: 5, path: `${FOLDER}/bitmiş.bin` },
      { id: 4, name: 'yeni.bin', status: 'paused', loaded: 0, total: 0, srcPath: '/storage/download/new' },
    ])
    shell.kv.set('download-jobs.json:jobs', {
      // A removed task whose record could not be saved away.
      '1': { srcPath: '/storage/download/gone', part: `${FOLDER}/gitmiş.bin.part` },
      '2': { srcPath: '/storage/download/live', part: `${FOLDER}/yaşayan.bin.part`, validator: '"l"', total: 100 },
      // A finished task's part file became the file; the path is another task's part file now.
      '3': { srcPath: '/storage/download/old', part: `${FOLDER}/yaşayan.bin.part` },
      // The id of a task from before, used again for another source.
      '4': { srcPath: '/storage/download/other', part: `${FOLDER}/eski.bin.part` },
    })
    for (const p of ['gitmiş.bin.part', 'yaşayan.bin.part', 'eski.bin.part']) shell.disk.set(`${FOLDER}/${p}`, bytesOf(10))
    await useDownloadsStore().hydrate()
    await taskRecordsSettled()
    expect(parts()).toEqual([`${FOLDER}/yaşayan.bin.part`])
    expect(Object.keys(shell.kv.get('download-jobs.json:jobs') as object)).toEqual(['2'])
  })

  it('an unreadable list costs no part file', async () => {
    fake.answer('store|get', (c) => {
      const args = c.args as { path: string; key: string }
      if (args.path === 'downloads.json') return Promise.reject('read failed')
      const key = `${args.path}:${args.key}`
      return shell.kv.has(key) ? { exists: true, value: shell.kv.get(key) } : { exists: false, value: null }
    })
    shell.kv.set('download-jobs.json:jobs', { '1': { srcPath: '/storage/download/a', part: `${FOLDER}/a.bin.part` } })
    shell.disk.set(`${FOLDER}/a.bin.part`, bytesOf(10))
    await useDownloadsStore().hydrate()
    await taskRecordsSettled()
    expect(parts()).toEqual([`${FOLDER}/a.bin.part`])
  })
})
