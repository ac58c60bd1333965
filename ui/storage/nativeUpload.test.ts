import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useJobsStore } from '../app/stores/jobsStore'
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../app/testing/fakeBridge'
import { filesOfDrop, hasSingleFile, nativeUpload, PROGRESS_INTERVAL_MS, SLICE_BYTES } from './nativeUpload'

let fake: FakeBridge
// The native side as the page sees it: the send ends with `answer` once the declared size is in, or
// with the cancel text when cancelled; a slice after the end finds no upload.
let shell: { size: number; received: number; answer: () => unknown; ended: boolean; endSend: ((ok: boolean, error?: string) => void) | null }
const CANCEL = 'Yükleme iptal edildi'
beforeEach(() => {
  setActivePinia(createPinia())
  fake = installFakeBridge()
  shell = { size: 0, received: 0, answer: () => ({ status: 200, body: '' }), ended: false, endSend: null }
  fake.answer('upload_open', (call) => {
    shell.size = (call.args as { size: number }).size
    return null
  })
  fake.answer('upload_send', () => {
    const done = new Promise((resolve, reject) => {
      shell.endSend = (ok, error = CANCEL) => {
        shell.ended = true
        shell.endSend = null
        if (ok) resolve(shell.answer())
        else reject(error)
      }
    })
    if (shell.received === shell.size) shell.endSend!(true)
    return done
  })
  fake.answer('upload_chunk', async (call) => {
    if (shell.ended) throw 'yükleme bulunamadı'
    shell.received += (call.body as Uint8Array).length
    if (shell.received === shell.size) shell.endSend?.(true)
    return shell.received
  })
  fake.answer('upload_cancel', () => {
    shell.endSend?.(false)
    shell.ended = true
    return null
  })
  // Nothing was chosen in the window's chooser: every file takes the slice road.
  fake.answer('upload_chosen', [])
})

const commandOrder = () => fake.calls.map((c) => c.cmd).filter((c) => c.startsWith('upload_'))
afterEach(() => uninstallFakeBridge())

function formWith(size: number, type = 'application/pdf'): FormData {
  const form = new FormData()
  form.append('folder', '12')
  form.append('doc', new File([new Uint8Array(size)], 'rapor.pdf', { type }))
  form.append('note', 'son')
  return form
}

describe('nativeUpload', () => {
  it('opens with the size and asks for the send before the first slice, then hands 4 MiB slices one by one, reporting only its own progress', async () => {
    const size = 2 * SLICE_BYTES + 2 * 1024 * 1024
    shell.answer = () => {
      fake.emit('upload://progress', { id: 'other', sent: 1, total: 1 })
      fake.emit('upload://progress', { id: 'u1', sent: 1048576, total: size })
      fake.emit('upload://progress', { id: 'u1', sent: 2097152, total: 0 })
      return { status: 201, body: '{"ok":true}' }
    }
    const progress: [number, number][] = []
    const answer = await nativeUpload(formWith(size), {
      id: 'u1',
      url: 'https://api.zemlor.test/api/storage/upload',
      headers: { Authorization: 'Bearer t' },
      onProgress: (sent, total) => progress.push([sent, total]),
    })
    expect(answer).toEqual({ status: 201, body: '{"ok":true}' })
    // The send goes out while the slices still arrive.
    expect(commandOrder()).toEqual(['upload_chosen', 'upload_open', 'upload_send', 'upload_chunk', 'upload_chunk', 'upload_chunk'])
    expect(fake.callsOf('upload_open')[0]!.args).toEqual({ id: 'u1', size })
    const chunks = fake.callsOf('upload_chunk')
    expect(chunks.map((c) => (c.body as Uint8Array).length)).toEqual([SLICE_BYTES, SLICE_BYTES, 2 * 1024 * 1024])
    expect(chunks.every((c) => c.headers?.['x-upload-id'] === 'u1')).toBe(true)
    expect(fake.callsOf('upload_send')[0]!.args).toEqual({
      args: {
        id: 'u1',
        url: 'https://api.zemlor.test/api/storage/upload',
        method: 'POST',
        field: 'doc',
        fileName: 'rapor.pdf',
        mime: 'application/pdf',
        fields: [
          ['folder', '12'],
          ['note', 'son'],
        ],
        headers: [['Authorization', 'Bearer t']],
      },
    })
    expect(progress).toEqual([
      [1048576, size],
      [2097152, size],
      [size, size],
    ])
    expect(fake.listenerCount('upload://progress')).toBe(0)
    expect(fake.callsOf('upload_cancel')).toHaveLength(0)
  })

  it('progress reaches the views at most once per interval: the first at once, then the latest', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const size = 2 * SLICE_BYTES
      const mib = 1024 * 1024
      let n = 0
      fake.answer('upload_chunk', async (call) => {
        n += 1
        // Each slice brings a burst of four events; between the slices the interval passes.
        for (let i = 1; i <= 4; i++) fake.emit('upload://progress', { id: 'p', sent: ((n - 1) * 4 + i) * mib, total: size })
        if (n === 1) vi.advanceTimersByTime(PROGRESS_INTERVAL_MS)
        shell.received += (call.body as Uint8Array).length
        if (shell.received === shell.size) shell.endSend?.(true)
        return shell.received
      })
      const seen: number[] = []
      await nativeUpload(formWith(size), { id: 'p', url: 'u', onProgress: (sent) => seen.push(sent / mib) })
      expect(seen).toEqual([1, 4, 8, 8])
      // Nothing is left to show after the end.
      vi.advanceTimersByTime(10 * PROGRESS_INTERVAL_MS)
      expect(seen).toEqual([1, 4, 8, 8])
    } finally {
      vi.useRealTimers()
    }
  })

  it('an empty file sends no slice and reports 0 of 0; an empty type is null', async () => {
    const progress: [number, number][] = []
    await nativeUpload(formWith(0, ''), { id: 'e', url: 'u', method: 'PUT', onProgress: (s, t) => progress.push([s, t]) })
    expect(fake.callsOf('upload_chunk')).toHaveLength(0)
    expect((fake.callsOf('upload_send')[0]!.args as { args: { mime: unknown; method: string } }).args).toMatchObject({ mime: null, method: 'PUT' })
    expect(progress).toEqual([[0, 0]])
  })

  it('a failure cancels the upload and rejects with the native text; no file rejects with "Dosya yok"', async () => {
    fake.fail('upload_send', 'Yükleme iptal edildi')
    fake.answer('upload_cancel', null)
    await expect(nativeUpload(formWith(5), { id: 'f', url: 'u', onProgress: () => {} })).rejects.toBe('Yükleme iptal edildi')
    expect(fake.callsOf('upload_cancel').map((c) => c.args)).toEqual([{ id: 'f' }])
    expect(fake.listenerCount('upload://progress')).toBe(0)
    const noFile = new FormData()
    noFile.append('a', 'b')
    await expect(nativeUpload(noFile, { url: 'u' })).rejects.toThrow('Dosya yok')
    expect(hasSingleFile(noFile)).toBe(false)
    expect(hasSingleFile(formWith(1))).toBe(true)
  })

  it('lists the running upload as a job whose cancel stops it', async () => {
    let fail: (reason: unknown) => void = () => {}
    fake.answer('upload_send', () => new Promise((_resolve, reject) => (fail = reject)))
    fake.answer('upload_cancel', () => {
      fail('Yükleme iptal edildi')
      return null
    })
    const running = nativeUpload(formWith(10), { id: 'j', url: 'u' })
    const jobs = useJobsStore()
    await new Promise((r) => setTimeout(r, 0))
    const job = jobs.jobs.find((j) => j.id === 'upload-j')!
    expect(job).toMatchObject({ label: 'rapor.pdf', status: 'running' })
    await job.cancel!()
    await expect(running).rejects.toBe('Yükleme iptal edildi')
    expect(jobs.jobs.find((j) => j.id === 'upload-j')?.status).toBe('error')
  })

  it('a cancel while a slice is on its way rejects with the cancel, not the lost record', async () => {
    let gate: () => void = () => {}
    fake.answer('upload_chunk', () => new Promise((_resolve, reject) => (gate = () => reject('yükleme bulunamadı'))))
    const running = nativeUpload(formWith(10), { id: 'k', url: 'u' })
    await new Promise((r) => setTimeout(r, 0))
    const job = useJobsStore().jobs.find((j) => j.id === 'upload-k')!
    await job.cancel!()
    gate()
    await expect(running).rejects.toBe('Yükleme iptal edildi')
    // No slice after the cancel, and the send that was waiting for them ended with it.
    expect(fake.callsOf('upload_chunk')).toHaveLength(1)
    expect(shell.ended).toBe(true)
  })

  it('a slice that fails mid-way stops the slices, cancels the waiting send and rejects with the slice’s text', async () => {
    let n = 0
    fake.answer('upload_chunk', async (call) => {
      if (++n === 2) throw 'No space left on device'
      shell.received += (call.body as Uint8Array).length
      return shell.received
    })
    const running = nativeUpload(formWith(3 * SLICE_BYTES), { id: 'w', url: 'u' })
    await expect(running).rejects.toBe('No space left on device')
    expect(commandOrder()).toEqual(['upload_chosen', 'upload_open', 'upload_send', 'upload_chunk', 'upload_chunk', 'upload_cancel', 'upload_cancel'])
    expect(shell.ended).toBe(true)
    expect(useJobsStore().jobs.find((j) => j.id === 'upload-w')?.status).toBe('error')
  })

  it('a send that ends mid-way stops the slices: its answer or its error is the outcome', async () => {
    const cases: { name: string; end: () => void; outcome: 'answer' | 'error' }[] = [
      { name: 'the service answered early', end: () => shell.endSend!(true), outcome: 'answer' },
      { name: 'the connection broke', end: () => shell.endSend!(false, 'Connection reset by peer'), outcome: 'error' },
    ]
    for (const c of cases) {
      fake.calls.length = 0
      shell.ended = false
      shell.received = 0
      shell.answer = () => ({ status: 413, body: '{"error":"Dosya çok büyük"}' })
      fake.answer('upload_chunk', async (call) => {
        if (shell.ended) throw 'yükleme bulunamadı'
        shell.received += (call.body as Uint8Array).length
        if (shell.received === SLICE_BYTES) c.end()
        return shell.received
      })
      const running = nativeUpload(formWith(3 * SLICE_BYTES), { id: 'early', url: 'u' })
      if (c.outcome === 'answer') await expect(running, c.name).resolves.toEqual({ status: 413, body: '{"error":"Dosya çok büyük"}' })
      else await expect(running, c.name).rejects.toBe('Connection reset by peer')
      expect(fake.callsOf('upload_chunk').length, c.name).toBeLessThanOrEqual(2)
    }
  })

  it('an upload whose caller lists it already adds no entry of its own: the caller’s entry gets the cancel', async () => {
    let fail: (reason: unknown) => void = () => {}
    fake.answer('upload_send', () => new Promise((_resolve, reject) => (fail = reject)))
    fake.answer('upload_cancel', () => {
      fail('Yükleme iptal edildi')
      return null
    })
    const jobs = useJobsStore()
    jobs.start({ id: 'up:1', label: 'Dosyalarım: rapor.pdf', path: '/storage/files', icon: 'pi pi-folder-open' })
    const running = nativeUpload(formWith(10), { id: 'q', url: 'u', jobId: 'up:1' })
    await new Promise((r) => setTimeout(r, 0))
    expect(jobs.jobs.map((j) => j.id)).toEqual(['up:1'])
    await jobs.jobs[0]!.cancel!()
    await expect(running).rejects.toBe('Yükleme iptal edildi')
    // The caller says how its entry ends.
    expect(jobs.jobs[0]!.status).toBe('running')
  })

  describe('a file the user chose in the window\'s chooser', () => {
    const MODIFIED = 1_700_000_000_123
    function chosenForm(size: number): FormData {
      const form = new FormData()
      form.append('doc', new File([new Uint8Array(size)], 'rapor.pdf', { type: 'application/pdf', lastModified: MODIFIED }))
      return form
    }
    const choice = (over: Record<string, unknown> = {}) => ({ handle: 'f7', name: 'rapor.pdf', size: 3 * SLICE_BYTES, modified: MODIFIED, ...over })

    it('is opened by its handle and read by the native side: no slice leaves the page', async () => {
      const size = 3 * SLICE_BYTES
      fake.answer('upload_chosen', [choice({ handle: 'f2', name: 'baska.pdf' }), choice()])
      fake.answer('upload_open', null)
      fake.answer('upload_send', () => {
        fake.emit('upload://progress', { id: 'c', sent: size, total: size })
        return { status: 201, body: '{}' }
      })
      const progress: [number, number][] = []
      const answer = await nativeUpload(chosenForm(size), { id: 'c', url: 'u', onProgress: (s, t) => progress.push([s, t]) })
      expect(answer).toEqual({ status: 201, body: '{}' })
      expect(commandOrder()).toEqual(['upload_chosen', 'upload_open', 'upload_send'])
      expect(fake.callsOf('upload_open')[0]!.args).toEqual({ id: 'c', size, file: 'f7' })
      expect(progress.at(-1)).toEqual([size, size])
      expect(fake.listenerCount('upload://progress')).toBe(0)
    })

    it('matches a time the page holds in whole seconds, as WebKit gives a File read from disk', async () => {
      fake.answer('upload_chosen', [choice({ modified: 1_700_000_005_761 })])
      fake.answer('upload_open', null)
      fake.answer('upload_send', { status: 200, body: '' })
      const form = new FormData()
      form.append('doc', new File([new Uint8Array(3 * SLICE_BYTES)], 'rapor.pdf', { lastModified: 1_700_000_005_000 }))
      await nativeUpload(form, { id: 'w', url: 'u' })
      expect(fake.callsOf('upload_open')[0]!.args).toEqual({ id: 'w', size: 3 * SLICE_BYTES, file: 'f7' })
      expect(fake.callsOf('upload_chunk')).toHaveLength(0)
    })

    it.each([
      ['another name', [choice({ name: 'rapor (1).pdf' })]],
      ['another size', [choice({ size: 3 * SLICE_BYTES - 1 })]],
      ['another modification time', [choice({ modified: MODIFIED + 1 })]],
      ['another second', [choice({ modified: 1_700_000_006_000 })]],
      ['two files alike: which one the page holds is unknown', [choice(), choice({ handle: 'f9' })]],
    ])('takes the slice road when the choices hold %s', async (_what, chosen) => {
      fake.answer('upload_chosen', chosen)
      await nativeUpload(chosenForm(3 * SLICE_BYTES), { id: 's', url: 'u' })
      expect(fake.callsOf('upload_open')[0]!.args).toEqual({ id: 's', size: 3 * SLICE_BYTES })
      expect(fake.callsOf('upload_chunk')).toHaveLength(3)
    })

    it('a chosen file changed on disk fails the upload with the native text, nothing sent from the page', async () => {
      fake.answer('upload_chosen', [choice()])
      fake.fail('upload_open', 'Dosya seçildikten sonra değişti: rapor.pdf')
      await expect(nativeUpload(chosenForm(3 * SLICE_BYTES), { id: 'x', url: 'u' })).rejects.toBe('Dosya seçildikten sonra değişti: rapor.pdf')
      expect(fake.callsOf('upload_chunk')).toHaveLength(0)
      expect(fake.callsOf('upload_send')).toHaveLength(0)
      expect(useJobsStore().jobs.at(-1)?.status).toBe('error')
    })
  })

  describe('files dropped on the page from another program', () => {
    // What WebKit hands the page's drop handler for files from a file manager: no File, the list only.
    const fromFileManager = { files: [] as File[], types: ['text/uri-list', 'text/html'] } as unknown as DataTransfer
    const record = (over: Record<string, unknown> = {}) => ({ handle: 'f4', name: 'tatil videosu.mkv', size: 5 * SLICE_BYTES + 3, modified: 1_700_000_001_000, ...over })
    // As the storage area sends a queued file: a form of its own, which copies the File.
    function formOf(file: File): FormData {
      const form = new FormData()
      form.append('file', file, file.name)
      return form
    }

    it('become stand-ins from the window\'s record of the drop, uploaded by their handles: no slice leaves the page', async () => {
      fake.answer('upload_dropped', [record(), record({ handle: 'f5', name: 'not.txt', size: 12 })])
      fake.answer('upload_open', null)
      fake.answer('upload_send', { status: 201, body: '{}' })
      const files = await filesOfDrop(fromFileManager)
      expect(files.map((f) => [f.name, f.size, f.lastModified])).toEqual([
        ['tatil videosu.mkv', 5 * SLICE_BYTES + 3, 1_700_000_001_000],
        ['not.txt', 12, 1_700_000_001_000],
      ])
      for (const [i, file] of files.entries()) await nativeUpload(formOf(file), { id: `d${i}`, url: 'u' })
      expect(fake.callsOf('upload_open').map((c) => c.args)).toEqual([
        { id: 'd0', size: 5 * SLICE_BYTES + 3, file: 'f4' },
        { id: 'd1', size: 12, file: 'f5' },
      ])
      expect(fake.callsOf('upload_chunk')).toHaveLength(0)
      expect(fake.callsOf('upload_chosen')).toHaveLength(0)
    })

    it.each([
      ['a drop the page was handed files for', { files: [new File(['abc'], 'sayfa.txt')], types: ['Files'] }, ['sayfa.txt']],
      ['a drop of text', { files: [], types: ['text/plain'] }, []],
      ['no drop data', null, []],
    ])('%s does not ask the window', async (_what, data, names) => {
      fake.answer('upload_dropped', [record()])
      const files = await filesOfDrop(data as unknown as DataTransfer | null)
      expect(files.map((f) => f.name)).toEqual(names)
      expect(fake.callsOf('upload_dropped')).toHaveLength(0)
    })

    it('a drop the window recorded no file of, or could not answer for, is no file', async () => {
      fake.answer('upload_dropped', [])
      expect(await filesOfDrop(fromFileManager)).toEqual([])
      fake.fail('upload_dropped', 'Command upload_dropped not found')
      expect(await filesOfDrop(fromFileManager)).toEqual([])
    })

    it('a page file that looks like a stand-in but was not made here goes slice by slice', async () => {
      const form = new FormData()
      form.append('doc', new File(['zemlor-dropped-file:baska-sayfa:f4'], 'tatil videosu.mkv'))
      await nativeUpload(form, { id: 'p', url: 'u' })
      expect(fake.callsOf('upload_open')[0]!.args).toEqual({ id: 'p', size: 34 })
      expect(fake.callsOf('upload_chunk')).toHaveLength(1)
    })

    it('a dropped file changed on disk since fails with the native text', async () => {
      fake.answer('upload_dropped', [record()])
      fake.fail('upload_open', 'Dosya seçildikten sonra değişti: tatil videosu.mkv')
      const [file] = await filesOfDrop(fromFileManager)
      await expect(nativeUpload(formOf(file!), { id: 'x', url: 'u' })).rejects.toBe('Dosya seçildikten sonra değişti: tatil videosu.mkv')
      expect(fake.callsOf('upload_chunk')).toHaveLength(0)
      expect(fake.callsOf('upload_send')).toHaveLength(0)
    })
  })
})
