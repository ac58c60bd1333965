// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { PlaybackSync, type MediaLike, type RoomPlayback } from './playbackSync'

class FakeMedia implements MediaLike {
  currentTime = 0
  playbackRate = 1
  paused = true
  refuse = false
  loads = 0
  play() {
    if (this.refuse) return Promise.reject(new Error('NotAllowedError'))
    this.paused = false
    return Promise.resolve()
  }
  pause() {
    this.paused = true
  }
  load() {
    this.loads++
  }
}

const T0 = 1_800_000_000_000
let media: FakeMedia
let room: RoomPlayback
let control: boolean
let offsetMs: number
let sent: [boolean, number, number][]
let blocked: number
let sync: PlaybackSync

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(T0)
  media = new FakeMedia()
  room = { playbackPlaying: true, playbackTime: 100, playbackRate: 1, playbackUpdatedAtMs: T0, currentFileStreamId: 's1' }
  control = false
  offsetMs = 0
  sent = []
  blocked = 0
  sync = new PlaybackSync({
    element: () => media,
    room: () => room,
    canControl: () => control,
    serverNow: () => Date.now() - offsetMs,
    send: (playing, time, rate) => sent.push([playing, time, rate]),
    onAutoplayBlocked: () => blocked++,
  })
})
afterEach(() => {
  sync.dispose()
  vi.useRealTimers()
})

describe('playback sync', () => {
  it.each([
    [100.4, 100],
    [100.6, 100.6],
    [99.4, 99.4],
  ])('a remote change to %d s from 100 s leaves the element at %d s', (time, end) => {
    media.currentTime = 100
    sync.remote({ playing: false, time })
    expect(media.currentTime).toBe(end)
  })

  it('a remote change plays, pauses and sets a rate that differs by more than 0.01', async () => {
    sync.remote({ playing: true, time: 0, rate: 1.005 })
    await Promise.resolve()
    expect([media.paused, media.playbackRate]).toEqual([false, 1])
    sync.remote({ playing: false, time: 0, rate: 1.5 })
    expect([media.paused, media.playbackRate]).toEqual([true, 1.5])
  })

  it.each([
    // [ms since the remote change, event sent?]
    [399, false],
    [400, true],
  ])('the element events %d ms after a remote change are sent: %s (a new opening restarts the window)', (ms, expected) => {
    control = true
    sync.remote({ playing: true, time: 5 })
    vi.advanceTimersByTime(200)
    sync.remote({ playing: true, time: 5 })
    vi.advanceTimersByTime(ms)
    sync.local('seeked')
    expect(sent.length > 0).toBe(expected)
  })

  it.each([
    // [element position, seeked to]
    [107.5 - 1.4, null],
    [107.5 - 1.6, 107.5],
    [107.5 + 1.6, 107.5],
  ])('the drift check of a viewer at %d s at rate 1.5, 5 s after 100 s, with the server clock 9 s off', (position, seekedTo) => {
    offsetMs = 9000 // the local clock is 9 s ahead of the server's
    room.playbackRate = 1.5
    room.playbackUpdatedAtMs = T0 - 9000
    vi.setSystemTime(T0 + 5000)
    media.currentTime = position
    sync.driftCheck()
    expect(media.currentTime).toBe(seekedTo ?? position)
    // The drift seek opened the window: its own seeked event is not sent back.
    control = false
    sync.local('seeked')
    expect(sent).toEqual([])
  })

  it('leaves a paused room and a controller alone in the drift check, and runs every 3 s', () => {
    media.currentTime = 0
    room.playbackPlaying = false
    sync.driftCheck()
    expect(media.currentTime).toBe(0)
    room.playbackPlaying = true
    control = true
    sync.driftCheck()
    expect(media.currentTime).toBe(0)
    control = false
    sync.startDriftCheck()
    vi.advanceTimersByTime(2999)
    expect(media.currentTime).toBe(0)
    vi.advanceTimersByTime(1)
    expect(media.currentTime).toBeCloseTo(103, 5)
  })

  it('aligns a loaded element to a playing room, and reports a refused autoplay', async () => {
    vi.setSystemTime(T0 + 2000)
    media.refuse = true
    sync.align()
    expect(media.currentTime).toBe(102)
    await Promise.resolve()
    await Promise.resolve()
    expect(blocked).toBe(1)
    room.playbackPlaying = false
    room.playbackTime = 30
    media.paused = false
    sync.align()
    expect([media.currentTime, media.paused]).toEqual([30, true])
  })

  it('sends local events of a controller only, with the element\'s own position and rate', () => {
    media.currentTime = 12
    media.playbackRate = 1.25
    sync.local('play')
    expect(sent).toEqual([])
    control = true
    sync.local('play')
    media.paused = false
    sync.local('ratechange')
    sync.local('pause')
    expect(sent).toEqual([[true, 12, 1.25], [true, 12, 1.25], [false, 12, 1.25]])
  })

  it('speed buttons send at once even inside the window; skips only move the element', () => {
    control = true
    sync.suppress(800)
    sync.speed(1.75)
    expect(sent).toEqual([[false, 0, 1.75]])
    media.currentTime = 4
    sync.skip(-10)
    expect(media.currentTime).toBe(0)
    sync.skip(10)
    expect(media.currentTime).toBe(10)
    expect(sent).toHaveLength(1)
  })
})
