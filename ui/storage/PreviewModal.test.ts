import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { tokenStore } from '../app/api/tokenStore'
import { inertHtml } from '../app/util/inertHtml'
import { resetSysDepsStateForTests, sysDepsState } from '../app/sysdeps/sysDepsState'
import * as downloads from '../app/downloads/downloadManager'
import { blob, fail, fakeStorageService, type FakeStorage } from './fakeStorageService'
import PreviewModal from './PreviewModal.vue'

let service: FakeStorage
const made: Blob[] = []
const mounted: VueWrapper[] = []

beforeEach(() => {
  setActivePinia(createPinia())
  service = fakeStorageService()
  made.length = 0
  let n = 0
  vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
    made.push(b as Blob)
    return `blob:test/${++n}`
  })
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
  vi.spyOn(tokenStore, 'get').mockResolvedValue('gizli-token')
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  resetSysDepsStateForTests()
  document.body.innerHTML = ''
})

async function open(contentType: string, extra: Record<string, unknown> = {}) {
  const w = mount(PreviewModal, { props: { modelValue: true, fileId: 'f1', fileName: 'dosya', contentType, ...extra }, attachTo: document.body })
  mounted.push(w)
  await flushPromises()
  return w
}

const HOSTILE_SVG = '<svg xmlns="http://www.w3.org/2000/svg"><script>window.__ran = true</script></svg>'

describe('PreviewModal', () => {
  it('shows an SVG with a script only as an image of type image/svg+xml, whatever its case', async () => {
    service.on('GET /storage/download/f1', blob(HOSTILE_SVG, 'text/html'))
    const w = await open('IMAGE/SVG+XML')
    const img = w.get('img')
    expect(img.attributes('src')).toBe('blob:test/1')
    expect(made.map((b) => b.type)).toEqual(['image/svg+xml'])
    expect(w.find('iframe').exists()).toBe(false)
    expect(document.querySelector('script')).toBeNull()
    expect((window as { __ran?: boolean }).__ran).toBeUndefined()
  })

  it('shows other images from a blob too, so the token never goes into an image address', async () => {
    service.on('GET /storage/download/f1', blob('png', 'image/png'))
    const w = await open('image/png')
    expect(w.get('img').attributes('src')).toBe('blob:test/1')
    expect(w.html()).not.toContain('gizli-token')
  })

  it('shows HTML named as a PDF only as a PDF in a frame with every restriction on', async () => {
    service.on('GET /storage/download/f1', blob('<html><script>window.__ran = true</script></html>', 'text/html'))
    const w = await open('application/pdf')
    const frame = w.get('iframe')
    expect(frame.attributes('sandbox')).toBe('')
    expect(frame.attributes('src')).toBe('blob:test/1')
    expect(made.map((b) => b.type)).toEqual(['application/pdf'])
  })

  it('shows HTML as text in a sandboxed frame, read through the view endpoint', async () => {
    service.on('GET /storage/view/f1', blob('<b>kalın</b><script>window.__ran = true</script>', 'text/html'))
    const w = await open('text/html')
    const frame = w.get('iframe')
    expect(frame.attributes('sandbox')).toBe('')
    expect(frame.attributes('srcdoc')).toContain('<b>kalın</b>')
    expect(frame.attributes('srcdoc')).toBe(inertHtml('<b>kalın</b><script>window.__ran = true</script>'))
    expect(frame.attributes('src')).toBeUndefined()
  })

  it.each([
    ['application/json', 'text'],
    ['application/xml', 'text'],
    ['application/javascript', 'text'],
    ['text/plain', 'text'],
  ])('%s previews as text', async (type) => {
    service.on('GET /storage/view/f1', blob('{"a": 1}', type))
    const w = await open(type)
    expect(w.get('pre').text()).toBe('{"a": 1}')
  })

  it('offers the download for a type without preview, and none when the share forbids downloads', async () => {
    const start = vi.spyOn(downloads, 'startDownload').mockResolvedValue({ ok: true })
    const w = await open('application/zip')
    expect(w.text()).toContain('Bu dosya türü için önizleme yok.')
    await w.get('[data-test="preview-download-none"]').trigger('click')
    expect(start).toHaveBeenCalledWith('/storage/download/f1', 'dosya')
    const locked = await open('application/zip', { canDownload: false })
    expect(locked.find('[data-test="preview-download-none"]').exists()).toBe(false)
    expect(locked.find('[data-test="preview-download"]').exists()).toBe(false)
  })

  it('reads a view-only share through the view endpoint, never the download endpoint', async () => {
    service.on('GET /storage/view/f1', blob('%PDF', 'application/pdf'))
    await open('application/pdf', { canDownload: false })
    expect(service.seen.map((r) => r.path)).toEqual(['/storage/view/f1'])
  })

  it('shows the failure of a fetch', async () => {
    service.on('GET /storage/download/f1', fail(404, 'HTTP 404'))
    const w = await open('image/svg+xml')
    expect(w.text()).toContain('HTTP 404')
  })

  it('plays video from the preview address, and shows the plug-in notice instead while plug-ins are missing', async () => {
    const w = await open('video/mp4')
    expect(w.get('video').attributes('src')).toMatch(/\/storage\/preview\/f1\?token=gizli-token$/)
    sysDepsState.state.ok = false
    const missing = await open('video/mp4')
    expect(missing.find('video').exists()).toBe(false)
  })

  it('closes on Escape only while open', async () => {
    const w = await open('application/zip')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(w.emitted('update:modelValue')).toEqual([[false]])
    await w.setProps({ modelValue: false })
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(w.emitted('update:modelValue')).toEqual([[false]])
  })

  it('frees each image address once: when another file replaces it, when it closes, and never again when the dialog goes', async () => {
    service.on('GET /storage/download/f1', blob('png', 'image/png')).on('GET /storage/download/f2', blob('png', 'image/png'))
    const w = await open('image/png')
    await w.setProps({ fileId: 'f2' })
    await flushPromises()
    expect([w.get('img').attributes('src'), vi.mocked(URL.revokeObjectURL).mock.calls]).toEqual(['blob:test/2', [['blob:test/1']]])
    await w.setProps({ modelValue: false })
    w.unmount()
    expect(vi.mocked(URL.revokeObjectURL).mock.calls).toEqual([['blob:test/1'], ['blob:test/2']])
  })

  it.each([
    ['an image', 'image/png', 'GET /storage/download/f1', blob('png', 'image/png')],
    ['a text', 'text/plain', 'GET /storage/view/f1', blob('geç', 'text/plain')],
  ])('%s that answers after its preview closed is not shown when the dialog opens again', async (_, type, route, answer) => {
    const release = service.hold(route, answer)
    const w = await open(type)
    await w.setProps({ modelValue: false })
    release()
    await flushPromises()
    service.on('GET /storage/download/f2', fail(500, 'HTTP 500')).on('GET /storage/view/f2', fail(500, 'HTTP 500'))
    await w.setProps({ modelValue: true, fileId: 'f2' })
    await flushPromises()
    expect([made, w.find('img').exists(), w.find('pre').exists(), w.get('.preview-error').text()]).toEqual([[], false, false, 'HTTP 500'])
  })

  it('shows the text of the file chosen last when the text of the one before it is read later', async () => {
    let readFirst: (text: string) => void = () => {}
    const slow = { text: () => new Promise<string>((resolve) => (readFirst = resolve)) } as unknown as Blob
    service.on('GET /storage/view/f1', { ok: true, status: 200, blob: slow, contentType: 'text/plain' })
    service.on('GET /storage/view/f2', blob('ikinci', 'text/plain'))
    const w = await open('text/plain')
    await w.setProps({ fileId: 'f2' })
    await flushPromises()
    readFirst('birinci')
    await flushPromises()
    expect(w.get('pre').text()).toBe('ikinci')
  })
})
