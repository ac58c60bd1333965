// Keeps the room's one media element in step with the room's playback state. Changes that come from
// the room open a short suppression window, so the element's own events they cause are not sent
// back; viewers drift-check every 3 s; controllers send the element's play, pause, seek and speed.
export interface MediaLike {
  currentTime: number
  playbackRate: number
  paused: boolean
  play(): Promise<void> | void
  pause(): void
  load(): void
}

export interface RoomPlayback {
  playbackPlaying: boolean
  playbackTime: number
  playbackRate?: number
  playbackUpdatedAtMs: number
  currentFileStreamId: string | null
}

export interface SyncHost {
  element(): MediaLike | null
  room(): RoomPlayback | null
  canControl(): boolean
  /** The server's present time, by the local clock and the offset taken from the last room record. */
  serverNow(): number
  send(playing: boolean, time: number, rate: number): void
  /** The browser refused to start playback (autoplay). */
  onAutoplayBlocked(): void
}

export const SEEK_THRESHOLD_S = 0.5
export const DRIFT_THRESHOLD_S = 1.5
export const RATE_THRESHOLD = 0.01
export const REMOTE_WINDOW_MS = 400
export const ALIGN_WINDOW_MS = 800
export const DRIFT_INTERVAL_MS = 3000
export const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2] as const

export class PlaybackSync {
  private suppressed = false
  private suppressTimer: ReturnType<typeof setTimeout> | undefined
  private driftTimer: ReturnType<typeof setInterval> | undefined

  constructor(private readonly host: SyncHost) {}

  get suppressing(): boolean {
    return this.suppressed
  }

  suppress(ms: number): void {
    this.suppressed = true
    if (this.suppressTimer !== undefined) clearTimeout(this.suppressTimer)
    this.suppressTimer = setTimeout(() => {
      this.suppressed = false
      this.suppressTimer = undefined
    }, ms)
  }

  /** Seconds since the last playback change, by the server's clock. */
  elapsed(room: RoomPlayback): number {
    return Math.max(0, (this.host.serverNow() - room.playbackUpdatedAtMs) / 1000)
  }

  /** Where a playing room is now. */
  target(room: RoomPlayback): number {
    return room.playbackTime + this.elapsed(room) * (room.playbackRate || 1)
  }

  /** A change the hub reported. */
  remote(p: { playing: boolean; time: number; rate?: number }): void {
    const el = this.host.element()
    if (!el) return
    this.suppress(REMOTE_WINDOW_MS)
    if (Math.abs(el.currentTime - p.time) > SEEK_THRESHOLD_S) el.currentTime = p.time
    if (p.playing && el.paused) void Promise.resolve(el.play()).catch(() => {})
    else if (!p.playing && !el.paused) el.pause()
    if (typeof p.rate === 'number' && Math.abs(el.playbackRate - p.rate) > RATE_THRESHOLD) el.playbackRate = p.rate
  }

  /** The room's rate changed. */
  roomRate(rate: number | undefined): void {
    const el = this.host.element()
    if (!el || !rate || Math.abs(el.playbackRate - rate) <= RATE_THRESHOLD) return
    this.suppress(REMOTE_WINDOW_MS)
    el.playbackRate = rate
  }

  fileChanged(): void {
    this.host.element()?.load()
  }

  /** Brings a freshly loaded (or freshly approved) element to where the room is. */
  align(): void {
    const el = this.host.element()
    const room = this.host.room()
    if (!el || !room || !room.currentFileStreamId) return
    const target = room.playbackPlaying ? Math.max(0, this.target(room)) : Math.max(0, room.playbackTime)
    this.suppress(ALIGN_WINDOW_MS)
    if (room.playbackRate && Math.abs(el.playbackRate - room.playbackRate) > RATE_THRESHOLD) el.playbackRate = room.playbackRate
    if (Math.abs(el.currentTime - target) > SEEK_THRESHOLD_S) el.currentTime = target
    if (room.playbackPlaying && el.paused) {
      void Promise.resolve(el.play()).catch(() => this.host.onAutoplayBlocked())
    } else if (!room.playbackPlaying && !el.paused) el.pause()
  }

  /** One drift check of a viewer; controllers and paused rooms are left alone. */
  driftCheck(): void {
    const el = this.host.element()
    const room = this.host.room()
    if (!el || !room || this.host.canControl() || !room.playbackPlaying) return
    const target = this.target(room)
    if (target > 0 && Math.abs(el.currentTime - target) > DRIFT_THRESHOLD_S) {
      this.suppress(REMOTE_WINDOW_MS)
      el.currentTime = target
    }
  }

  startDriftCheck(): void {
    this.stopDriftCheck()
    this.driftTimer = setInterval(() => this.driftCheck(), DRIFT_INTERVAL_MS)
  }

  stopDriftCheck(): void {
    if (this.driftTimer !== undefined) clearInterval(this.driftTimer)
    this.driftTimer = undefined
  }

  /** The element's own play, pause, seeked or ratechange event. */
  local(kind: 'play' | 'pause' | 'seeked' | 'ratechange'): void {
    const el = this.host.element()
    if (this.suppressed || !this.host.canControl() || !this.host.room() || !el) return
    const playing = kind === 'play' ? true : kind === 'pause' ? false : !el.paused
    this.host.send(playing, el.currentTime, el.playbackRate)
  }

  /** A speed button: sent at once, whatever the suppression. */
  speed(rate: number): void {
    const el = this.host.element()
    if (!el || !this.host.canControl()) return
    el.playbackRate = rate
    this.host.send(!el.paused, el.currentTime, rate)
  }

  /** −10 s or +10 s; the element's seeked event sends the change. */
  skip(seconds: number): void {
    const el = this.host.element()
    if (!el || !this.host.canControl()) return
    el.currentTime = Math.max(0, el.currentTime + seconds)
  }

  dispose(): void {
    this.stopDriftCheck()
    if (this.suppressTimer !== undefined) clearTimeout(this.suppressTimer)
    this.suppressTimer = undefined
    this.suppressed = false
  }
}
