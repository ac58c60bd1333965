// @vitest-environment node
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiResult } from '../app/api/client'
import { assistantApi, clientContext, type AgentAnswer } from './assistantApi'
import { MAX_STEPS, STEP_LIMIT_TEXT, STOPPED_TEXT, rateLimitWait, useAssistantStore } from './assistantStore'

type Step = ApiResult<AgentAnswer> | ((body: Record<string, unknown>, signal?: AbortSignal) => Promise<ApiResult<AgentAnswer>>)

const ok = (data?: AgentAnswer): ApiResult<AgentAnswer> => (data === undefined ? { ok: true, status: 200 } : { ok: true, status: 200, data })
const limited = (retryAfter?: number): ApiResult<AgentAnswer> =>
  ({ ok: false, status: 429, error: 'Çok fazla istek.', ...(retryAfter === undefined ? {} : { retryAfter }) }) as ApiResult<AgentAnswer>

describe('the assistant loop', () => {
  let script: Step[]
  let bodies: Record<string, unknown>[]
  const store = () => useAssistantStore()
  const texts = () => store().messages.map((m) => `${m.role}:${m.text}`)

  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date('2026-03-01T09:05:00Z'))
    setActivePinia(createPinia())
    script = []
    bodies = []
    vi.spyOn(assistantApi, 'agent').mockImplementation(async (body, signal) => {
      bodies.push(body)
      const next = script.shift()
      if (next === undefined) throw new Error('the script ran out')
      return typeof next === 'function' ? next(body, signal) : next
    })
    vi.spyOn(assistantApi, 'conversations').mockResolvedValue({ ok: true, status: 200, data: [{ id: 7, title: 'T', messageCount: 2 }] })
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  it('continues with only the conversation, the resume token and a fresh client context', async () => {
    script = [
      ok({ status: 'continue', conversationId: 7, resumeToken: 'r1', message: 'Dosyalara bakıyorum' }),
      ok({ status: 'continue', resumeToken: 'r2' }),
      ok({ status: 'final', message: 'Bitti', links: [{ url: 'https://x.test/a', label: 'A' }] }),
    ]
    await store().send('  düzenle  ')
    expect(texts()).toEqual(['user:düzenle', 'tool:Dosyalara bakıyorum', 'assistant:Bitti'])
    expect(bodies[0]).toMatchObject({ message: 'düzenle' })
    expect(Object.keys(bodies[1]!).sort()).toEqual(['clientTime', 'conversationId', 'resumeToken', 'timeZone'])
    expect(bodies[1]).toMatchObject({ conversationId: 7, resumeToken: 'r1' })
    expect(bodies[2]).toMatchObject({ conversationId: 7, resumeToken: 'r2' })
    expect(store().messages[2]!.links).toEqual([{ url: 'https://x.test/a', label: 'A' }])
    expect(store().loading).toBe(false)
    expect(store().conversations).toHaveLength(1)
  })

  it('waits out 429s (10 s without Retry-After, at most 60 s), each wait counting as a step', async () => {
    expect([rateLimitWait(undefined), rateLimitWait(3), rateLimitWait(120)]).toEqual([10, 3, 60])
    script = [limited(), limited(120), ok({ status: 'final', message: 'Tamam' })]
    const done = store().send('merhaba')
    await vi.advanceTimersByTimeAsync(0)
    expect(texts()).toEqual(['user:merhaba', 'tool:Hız sınırı: 10 sn bekleniyor…'])
    await vi.advanceTimersByTimeAsync(9_999)
    expect(bodies).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(bodies).toHaveLength(2)
    expect(texts()).toContain('tool:Hız sınırı: 60 sn bekleniyor…')
    await vi.advanceTimersByTimeAsync(60_000)
    await done
    // The same request went out again each time.
    expect(bodies[1]).toEqual(bodies[0])
    expect(texts().at(-1)).toBe('assistant:Tamam')

    // 40 steps of 429 use the whole budget.
    script = Array.from({ length: MAX_STEPS }, () => limited(1))
    const long = store().send('yine')
    await vi.advanceTimersByTimeAsync(MAX_STEPS * 1000)
    await long
    expect(bodies).toHaveLength(3 + MAX_STEPS)
  })

  it('stopping during a wait ends at once with "⏹ Durduruldu." and sends nothing more', async () => {
    script = [limited(30), ok({ status: 'final', message: 'geç' })]
    const done = store().send('dur')
    await vi.advanceTimersByTimeAsync(0)
    store().stop()
    await done
    expect(texts().at(-1)).toBe(`assistant:${STOPPED_TEXT}`)
    expect(store().loading).toBe(false)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(bodies).toHaveLength(1)
    expect(assistantApi.conversations).not.toHaveBeenCalled()
  })

  it('a stop while a request is on its way ends the loop there', async () => {
    script = [
      (_b, signal) =>
        new Promise((resolve) => signal?.addEventListener('abort', () => resolve({ ok: false, status: 0, error: 'aborted' } as ApiResult<AgentAnswer>))),
    ]
    const done = store().send('uzun iş')
    await vi.advanceTimersByTimeAsync(0)
    expect(store().loading).toBe(true)
    store().stop()
    await done
    expect(texts()).toEqual(['user:uzun iş', `assistant:${STOPPED_TEXT}`])
    expect(store().messages.at(-1)!.error).toBeUndefined()
  })

  it('a confirmation blocks new input; approving sends the edits back, cancelling none', async () => {
    script = [ok({ status: 'confirmation', message: 'Gönderilsin mi?', resumeToken: 'tok', preview: { to: 'a@b', subject: 'Merhaba', body: 'Metin' } })]
    await store().send('mail at')
    const card = store().messages.at(-1)!
    expect(card).toMatchObject({ confirm: true, editSubject: 'Merhaba', editBody: 'Metin' })
    expect(store().pendingToken).toBe('tok')

    await store().send('başka bir şey')
    expect(bodies).toHaveLength(1)

    card.editSubject = 'Selam'
    script = [ok({ status: 'final', message: 'Gönderildi' })]
    await store().respondConfirm(true, card)
    expect(bodies[1]).toMatchObject({ resumeToken: 'tok', confirm: true, edits: { subject: 'Selam', body: 'Metin' } })
    expect(store().messages.every((m) => !m.confirm)).toBe(true)
    expect(texts()).toContain('user:✅ Onayladım')

    script = [ok({ status: 'confirmation', message: 'Sil?', resumeToken: 't2', preview: { path: '/a' } })]
    await store().send('sil')
    expect(store().messages.at(-1)!.editSubject).toBeUndefined()
    script = [ok({ status: 'final', message: 'Vazgeçildi' })]
    await store().respondConfirm(false, store().messages.at(-1))
    expect(bodies.at(-1)).toMatchObject({ resumeToken: 't2', confirm: false })
    expect(bodies.at(-1)).not.toHaveProperty('edits')
  })

  it('recompose sends the directive with the token; a clarification offers its options once', async () => {
    script = [ok({ status: 'confirmation', message: 'Taslak', resumeToken: 'tok', preview: { body: 'x' } })]
    await store().send('yaz')
    const card = store().messages.at(-1)!
    card.directive = '   '
    await store().recompose(card)
    expect(bodies).toHaveLength(1)
    card.directive = ' kısalt '
    script = [ok({ status: 'clarification', message: 'Hangisi?', options: ['A', 'B'] })]
    await store().recompose(card)
    expect(bodies[1]).toMatchObject({ message: 'kısalt', resumeToken: 'tok' })
    expect(texts()).toContain('user:↺ kısalt')
    const question = store().messages.at(-1)!
    expect(question.options).toEqual(['A', 'B'])
    script = [ok({ status: 'final', message: '' })]
    await store().pickOption('B', question)
    expect(question.options).toBeUndefined()
    expect(bodies[2]).toMatchObject({ message: 'B' })
    expect(texts().slice(-2)).toEqual(['user:B', 'assistant:(boş yanıt)'])
  })

  it('stops after 40 steps of "continue" with the step-limit message', async () => {
    script = Array.from({ length: MAX_STEPS + 5 }, () => ok({ status: 'continue', resumeToken: 'r' }))
    await store().send('çok uzun')
    expect(bodies).toHaveLength(MAX_STEPS)
    expect(store().messages.at(-1)).toMatchObject({ text: STEP_LIMIT_TEXT, error: true })
    expect(store().continuing).toBe(false)
  })

  it('one loop at a time; failures and empty answers end the loop', async () => {
    let release: (v: ApiResult<AgentAnswer>) => void = () => {}
    script = [() => new Promise((r) => (release = r))]
    const first = store().send('bir')
    await store().send('iki')
    await store().pickOption('x', { id: 0, at: 0, role: 'assistant', text: '' })
    expect(bodies).toHaveLength(1)
    release({ ok: false, status: 500, error: 'Sunucu hatası' } as ApiResult<AgentAnswer>)
    await first
    expect(store().messages.at(-1)).toMatchObject({ text: 'Sunucu hatası', error: true })

    script = [{ ok: false, status: 502, error: '' } as ApiResult<AgentAnswer>]
    await store().send('üç')
    expect(store().messages.at(-1)!.text).toBe('Asistan yanıt veremedi.')
    script = [ok()]
    await store().send('dört')
    expect(texts().at(-1)).toBe('user:dört')
  })

  it('uploads attach a file to the next message; deleting the current conversation empties the chat', async () => {
    vi.spyOn(assistantApi, 'upload').mockResolvedValueOnce({ ok: false, status: 413, error: 'Büyük' }).mockResolvedValueOnce({ ok: true, status: 201, data: { id: 5, fileName: 'a.txt' } })
    const file = new File(['x'], 'a.txt', { type: 'text/plain' })
    expect(await store().upload(file)).toBe('Büyük')
    expect(store().attached).toBeNull()
    expect(await store().upload(file)).toBeNull()
    expect(store().attached).toEqual({ fileId: 5, fileName: 'a.txt', contentType: 'text/plain' })
    script = [ok({ status: 'final', message: 'Okudum', conversationId: 9 })]
    await store().send('')
    expect(texts()[0]).toBe('user:📎 a.txt\n')
    expect(bodies[0]).toMatchObject({ message: '', attachedFile: { fileId: 5, fileName: 'a.txt', contentType: 'text/plain' } })
    expect(store().attached).toBeNull()

    vi.spyOn(assistantApi, 'remove').mockResolvedValue({ ok: true, status: 204 })
    await store().remove(9)
    expect(store().messages).toEqual([])
    expect(store().conversationId).toBeNull()
  })

  it('progress keys count only while a loop runs', async () => {
    store().onProgress('db_query')
    expect(store().progressKey).toBe('')
    let release: (v: ApiResult<AgentAnswer>) => void = () => {}
    script = [() => new Promise((r) => (release = r))]
    const done = store().send('sorgu')
    store().onProgress('db_query')
    expect(store().progressKey).toBe('db_query')
    release(ok({ status: 'final', message: 'ok' }))
    await done
    expect(store().progressKey).toBe('')
  })

  it('the client context carries the local time with its offset and the zone name', () => {
    const ctx = clientContext(new Date('2026-03-01T09:05:07Z'))
    expect(ctx.clientTime).toMatch(/^2026-03-01T\d\d:\d\d:07[+-]\d\d:\d\d$/)
    expect(ctx.timeZone.length).toBeGreaterThan(0)
  })
})
