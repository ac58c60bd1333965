// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { MessageRecord, Project } from './gameManagerApi'
import { bypassOf, displayMessage, elevate, maskKey, messageBody, messageProblem, newMessageDraft, responseText, sampleCode, testerUrl, togglePlatform, variablesOf, versionRowsProblem } from './gmRules'

describe('game-manager rules', () => {
  it.each([
    ['a'.repeat(4) + 'b'.repeat(28) + 'c'.repeat(4), `aaaa${'•'.repeat(24)}cccc`],
    ['abcdEFGHwxyz', `abcd${'•'.repeat(4)}wxyz`],
    ['12345678', '••••'],
    ['123456789', '1234•6789'],
    ['', '••••'],
    [null, '••••'],
    ['k'.repeat(100), `kkkk${'•'.repeat(24)}kkkk`],
  ])('masks the key %j as %j', (key, shown) => {
    expect(maskKey(key)).toBe(shown)
  })

  it.each([
    [{ isOwner: true }, true],
    [{ role: 'owner' }, true],
    [{ role: 'admin', canViewVersions: false }, true],
    [{ role: 'maintainer', canViewVersions: false, canViewErrors: true }, false],
  ])('elevates %j: %s', (fields, elevated) => {
    const p = elevate({ id: 1, name: 'x', ...fields } as Project)
    if (elevated) {
      expect(p.canViewVersions && p.canEditMaintenance && p.canUseApiTester && p.canAddMembers).toBe(true)
    } else {
      expect([p.canViewVersions, p.canViewErrors, p.canAddMembers]).toEqual([false, true, undefined])
    }
  })

  it('turns a platform selection that holds every platform back into all (null)', () => {
    const all = ['android', 'ios', 'web']
    let sel: string[] | null = togglePlatform(null, 'ios', all)
    expect(sel).toEqual(['android', 'web'])
    sel = togglePlatform(sel, 'web', all)
    expect(sel).toEqual(['android'])
    sel = togglePlatform(sel, 'web', all)
    sel = togglePlatform(sel, 'ios', all)
    expect(sel).toBeNull()
  })

  it.each([
    [{ key: '  ' }, 'error', 'Hata kodu gerekli'],
    [{ key: '' }, 'warning', 'Başlık gerekli'],
    [{ key: 'X', messages: {} }, 'error', 'En az bir dilde mesaj gir'],
    [{ key: 'X' }, 'warning', null],
  ] as const)('a message draft %j of kind %s: %j', (fields, kind, problem) => {
    const draft = { ...newMessageDraft(['tr']), ...fields }
    expect(messageProblem(draft, kind)).toBe(problem)
  })

  it('sends the trimmed key as code for errors and as title with severity for warnings', () => {
    const draft = { ...newMessageDraft(['en', 'tr']), key: ' AUTH_FAILED ' }
    expect(messageBody(draft, 'error')).toEqual({ isActive: true, messages: { en: { title: '', description: '' } }, platforms: null, defaultLanguage: 'en', code: 'AUTH_FAILED' })
    expect(messageBody({ ...draft, severity: 'critical' }, 'warning')).toMatchObject({ title: 'AUTH_FAILED', severity: 'critical' })
  })

  it('shows the default language message, else the first project language, else the first', () => {
    const rec = (messages: MessageRecord['messages'], defaultLanguage: string) => ({ id: 1, isActive: true, platforms: null, messages, defaultLanguage })
    expect(displayMessage(rec({ en: { title: 'E', description: '' }, tr: { title: 'T', description: '' } }, 'en'), ['tr'])!.title).toBe('E')
    expect(displayMessage(rec({ de: { title: 'D', description: '' }, tr: { title: 'T', description: '' } }, 'fr'), ['tr'])!.title).toBe('T')
    expect(displayMessage(rec({ de: { title: 'D', description: '' } }, 'fr'), ['tr'])!.title).toBe('D')
  })

  it.each([
    [[], 'Her satırda sürüm numarası olmalı'],
    [[{ version: '  ' }], 'Her satırda sürüm numarası olmalı'],
    [[{ version: '1.0' }, { version: '' }], 'Her satırda sürüm numarası olmalı'],
    [[{ version: '1.0' }], null],
  ])('version rows %j: %j', (rows, problem) => {
    expect(versionRowsProblem(rows.map((r) => ({ domain: '', port: 7777, isDomain: true, lang: 'tr', description: '', ...r })))).toBe(problem)
  })

  it('keeps named variables (the later row of a name wins) and splits bypass text at any white space', () => {
    expect(variablesOf([{ name: ' eta ', value: '18:00' }, { name: '', value: 'x' }, { name: 'eta', value: '19:00' }])).toEqual({ eta: '19:00' })
    expect(bypassOf(' 10.0.0.1 \t10.0.0.2\n\n\n10.0.0.3  ')).toEqual(['10.0.0.1', '10.0.0.2', '10.0.0.3'])
    expect(bypassOf('   ')).toEqual([])
  })

  it('formats a JSON body with 2 blanks and keeps other text as it came', () => {
    expect(responseText('{"a":1}')).toBe('{\n  "a": 1\n}')
    expect(responseText('düz metin')).toBe('düz metin')
  })
})

describe('the API tester requests', () => {

  it.each([
    ['check', ['key', 'platform', 'version', 'language']],
    ['config', ['key', 'platform', 'language']],
    ['errors', ['key', 'language', 'platform']],
    ['maintenance', ['key', 'language']],
    ['warnings', ['key', 'language', 'platform']],
  ] as const)('%s carries %j in that order', (endpoint, keys) => {
    const url = testerUrl({ endpoint, key: 'K y', platform: 'android', version: '1.0.0', language: 'tr' })
    expect(url).toContain(`/gamemanager/${endpoint}?`)
    expect([...new URL(url, 'https://x.test').searchParams.keys()]).toEqual(keys)
    expect(url).toContain('key=K%20y')
  })

  it('writes the sample code with the address quoted as JSON where it should', () => {
    const u = 'https://a.test/api/gamemanager/check?key=k'
    expect(sampleCode('curl', u)).toBe(`curl -s '${u}'`)
    expect(sampleCode('js', u).split('\n')).toEqual([`const res = await fetch("${u}");`, 'const { success, data } = await res.json();', 'console.log(data);'])
    expect(sampleCode('python', u).split('\n')).toEqual(['import requests', `r = requests.get("${u}")`, 'print(r.json()["data"])'])
    expect(sampleCode('csharp', u).split('\n')).toEqual(['using var http = new HttpClient();', `var json = await http.GetStringAsync("${u}");`, 'Console.WriteLine(json);'])
  })
})
