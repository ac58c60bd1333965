// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { activityLabel, avatarProblem, badgeLabel, dedupeGain, isEmail, lastSeenText, monthOptions, passwordProblem, platformLabel, quotaPercent, shortAgent, tabOfQuery, usageSize } from './accountRules'

describe('account rules', () => {
  it.each([
    ['image/png', 5_242_880, null],
    ['image/PNG', 5_242_881, 'Avatar en fazla 5 MB olabilir'],
    ['image/jpg', 10, null],
    ['image/webp', 10, null],
    ['image/svg+xml', 10, 'Avatar yalnız PNG, JPG, WEBP ya da GIF olabilir'],
    ['', 10, 'Avatar yalnız PNG, JPG, WEBP ya da GIF olabilir'],
  ])('an avatar of type %j and %i bytes: %j', (type, size, problem) => {
    expect(avatarProblem({ type, size })).toBe(problem)
  })

  it.each([
    ['a@b.co', true],
    ['ad.soyad@alan.com.tr', true],
    ['a@b', false],
    ['a @b.co', false],
    ['a@b .co', false],
    ['@b.co', false],
    ['a@@b.co', false],
  ])('the address %j passes: %s', (address, passes) => {
    expect(isEmail(address)).toBe(passes)
  })

  it.each([
    ['1234567', '1234567', 'Yeni şifre en az 8 karakter'],
    ['12345678', '12345679', 'Yeni şifreler eşleşmiyor'],
    ['12345678', '12345678', null],
  ])('the new password %j repeated %j: %j', (next, repeat, problem) => {
    expect(passwordProblem(next, repeat)).toBe(problem)
  })

  it.each([
    [null, '—'],
    [59, 'az önce'],
    [60, '1 dk önce'],
    [59 * 60 + 59, '59 dk önce'],
    [61 * 60, '1 sa önce'],
    [23 * 3600 + 3599, '23 sa önce'],
  ])('a session seen %j s ago reads %j', (ago, text) => {
    const now = Date.parse('2026-12-15T12:00:00Z')
    expect(lastSeenText(ago === null ? null : new Date(now - ago * 1000).toISOString(), now)).toBe(text)
  })

  it('writes older sessions as a date and time', () => {
    const now = Date.parse('2026-12-15T12:00:00Z')
    expect(lastSeenText('2026-12-13T12:00:00Z', now)).toMatch(/13 Ara 2026/)
  })

  it.each([
    [null, '—'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [10_240, '10 KB'],
    [10_700, '10 KB'],
    [9.96 * 1024 * 1024, '10.0 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
  ])('a usage size of %j reads %j', (bytes, text) => {
    expect(usageSize(bytes)).toBe(text)
  })

  it.each([
    [{ bytes: 10, percent: 120 }, 100],
    [{ bytes: 10, percent: -5 }, 0],
    [{ bytes: 10, quotaMb: 0 }, null],
    [{ bytes: 10, quotaMb: -1 }, null],
    [{ bytes: 10 }, null],
    [{ bytes: 524_288, quotaMb: 1 }, 50],
    [{ bytes: 4 * 1_048_576, quotaMb: 1 }, 100],
    [undefined, null],
  ])('quota use of %j is %j', (storage, percent) => {
    expect(quotaPercent(storage)).toBe(percent)
  })

  it.each([
    [{ logicalBytes: 0, storedBytes: 0 }, null],
    [{ storedBytes: 10 }, null],
    [{ logicalBytes: 100, storedBytes: 100 }, null],
    [{ logicalBytes: 100, storedBytes: 120 }, null],
    [{ logicalBytes: 300, storedBytes: 100 }, { bytes: 200, pct: 67 }],
  ])('the de-duplication gain of %j is %j', (sync, gain) => {
    expect(dedupeGain(sync)).toEqual(gain)
  })

  it('offers the current month and the five before it, newest first, across a year end', () => {
    const options = monthOptions(new Date(2026, 1, 10))
    expect(options.map((o) => o.value)).toEqual(['2026-02', '2026-01', '2025-12', '2025-11', '2025-10', '2025-09'])
    expect(options[0]!.label).toBe('Şubat 2026')
  })

  it.each([
    ['security', true, null],
    ['usage', false, 'usage'],
    ['agent', true, 'agent'],
    ['agent', false, null],
    [undefined, true, null],
  ])('the query tab %j (agent tab %s) opens %j', (query, agent, tab) => {
    expect(tabOfQuery(query, agent)).toBe(tab)
  })

  it('labels activities, platforms, badges and agents, keeping unknown values as they are', () => {
    expect([activityLabel('2fa_enable'), activityLabel('odd_thing'), activityLabel('token_refresh')]).toEqual(['İki adımlı doğrulama açıldı', 'odd_thing', 'Oturum yenilendi'])
    expect([platformLabel('macos'), platformLabel('beos'), platformLabel(null)]).toEqual(['macOS', 'beos', '?'])
    expect([badgeLabel(null), badgeLabel('gold'), badgeLabel('diamond')]).toEqual(['Üye', 'Altın', 'diamond'])
    expect([shortAgent('x'.repeat(40)), shortAgent('x'.repeat(41))]).toEqual(['x'.repeat(40), `${'x'.repeat(40)}…`])
  })
})
