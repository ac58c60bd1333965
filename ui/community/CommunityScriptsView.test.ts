import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { apiClient, type ApiResult, type BlobResult } from '../app/api/client'
import { useAuthStore } from '../app/auth/authStore'
import CommunityScriptsView from './CommunityScriptsView.vue'
import type { Script } from './communityApi'

let uploads: { path: string; form: FormData }[]
let blob: Blob
const mounted: VueWrapper[] = []
const script = (fields: Partial<Script>): Script => ({ id: 1, title: 't', fileName: 'a.txt', fileSize: 10, userId: 7, ...fields })

beforeEach(() => {
  setActivePinia(createPinia())
  uploads = []
  const ok = (data?: unknown) => Promise.resolve({ ok: true, status: 200, data } as unknown as ApiResult<never>)
  vi.spyOn(apiClient, 'get').mockImplementation((path) => {
    if (path === '/community/categories') return ok([])
    if (path.startsWith('/community?')) return ok({ scripts: [script({ id: 1, fileName: 'logo.svg' }), script({ id: 2, fileName: 'sayfa.html' })], total: 2, totalPages: 1 })
    return ok({})
  })
  vi.spyOn(apiClient, 'getBlob').mockImplementation(async () => ({ ok: true, status: 200, blob, contentType: '' }) as BlobResult)
  const record = (path: string, form: FormData) => {
    uploads.push({ path, form })
    return ok({})
  }
  vi.spyOn(apiClient, 'upload').mockImplementation((path, form) => record(path, form))
  vi.spyOn(apiClient, 'uploadPut').mockImplementation((path, form) => record(path, form))
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

async function mountView(): Promise<VueWrapper> {
  const w = mount(CommunityScriptsView, { attachTo: document.body })
  mounted.push(w)
  await flushPromises()
  return w
}

describe('CommunityScriptsView', () => {
  it('shows an SVG only through an image element and an HTML file only as text', async () => {
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:svg')
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    blob = new Blob(['<svg xmlns="http://www.w3.org/2000/svg" onload="window.__x=1"><script>window.__x=2</script></svg>'], { type: 'image/svg+xml' })
    const w = await mountView()
    await w.findAll('[data-test="preview"]')[0]!.trigger('click')
    await flushPromises()
    const dialog = document.querySelector('[data-test="preview-dialog"]')!
    expect(dialog.querySelector('img')!.getAttribute('src')).toBe('blob:svg')
    expect(dialog.querySelector('svg, iframe, object, embed')).toBeNull()

    ;(document.querySelector('.ov') as HTMLElement).click()
    await flushPromises()
    blob = new Blob(['<h1>Başlık</h1><script>window.__x=3</script>'])
    await w.findAll('[data-test="preview"]')[1]!.trigger('click')
    await flushPromises()
    const pre = document.querySelector('[data-test="preview-text"]')!
    expect(pre.textContent).toBe('<h1>Başlık</h1><script>window.__x=3</script>')
    expect(pre.querySelector('h1, script')).toBeNull()
    expect((window as { __x?: number }).__x).toBeUndefined()
  })

  it('refuses a file over 50 MiB before any call, and an edit without a file sends none', async () => {
    useAuthStore().token = 'tok'
    useAuthStore().user = { id: 7, username: 'ben', isAdmin: false, badge: 'none', email: '' }
    const w = await mountView()
    await w.get('[data-test="upload-open"]').trigger('click')
    const set = (css: string, value: string) => {
      const el = document.querySelector(css) as HTMLInputElement
      el.value = value
      el.dispatchEvent(new Event('input'))
    }
    set('[data-test="form-title"]', 'Araç')
    const big = new File(['x'], 'buyuk.zip')
    Object.defineProperty(big, 'size', { value: 52_428_801 })
    const input = document.querySelector('[data-test="form-file"]') as HTMLInputElement
    Object.defineProperty(input, 'files', { value: [big], configurable: true })
    input.dispatchEvent(new Event('change'))
    ;(document.querySelector('[data-test="form-save"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(w.get('[data-test="notice"]').text()).toBe("Dosya 50MB'dan büyük olamaz")
    expect(uploads).toEqual([])

    ;(document.querySelector('.ov') as HTMLElement).click()
    await flushPromises()
    await w.findAll('[title="Düzenle"]')[0]!.trigger('click')
    ;(document.querySelector('[data-test="form-save"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(uploads).toHaveLength(1)
    expect(uploads[0]!.path).toBe('/community/1')
    expect(uploads[0]!.form.has('file')).toBe(false)
    expect(uploads[0]!.form.get('title')).toBe('t')
  })
})
