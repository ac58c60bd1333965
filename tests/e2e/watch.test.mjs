// A watch party end to end in the real window against the stand-in: the host opens a room in the
// lobby and picks a file from the storage; a guest (a client of the service's REST API and hub,
// played by the test) joins by code and is approved in the window; the host's play and seek reach the
// guest through the hub, and the guest's pause and seek, once the host gave control, move the
// window's player.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { By } from 'selenium-webdriver'
import WebSocket from 'ws'
import { openSignedIn, waitForCss } from './lib/frame.mjs'
import { trimmedTextOf } from './lib/page.mjs'
import { startApp, waitFor } from './lib/harness.mjs'
import { startService } from './lib/service.mjs'

const HOST = 'izlemeevi'
const PASSWORD = 'parola123'
const UI_TIMEOUT = 20000
const RS = '\u001e'

let service

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: HOST, password: PASSWORD, email: 'izle@zemlor.test', verifiedEmail: true })
})

after(async () => {
  await service?.stop()
})

// Three minutes of quiet 8 kHz mono PCM: every media back end plays WAV. It outlasts the test: a player that
// reaches the end pauses, and its pause sent to the room would turn the guest's later pause into a seek
// ("sardı"), which a busy machine's slow steps once let happen with 30 s.
function wav(seconds = 180, rate = 8000) {
  const data = Buffer.alloc(seconds * rate * 2)
  for (let i = 0; i < seconds * rate; i++) data.writeInt16LE(Math.round(Math.sin(i / 10) * 300), i * 2)
  const head = Buffer.alloc(44)
  head.write('RIFF', 0)
  head.writeUInt32LE(36 + data.length, 4)
  head.write('WAVEfmt ', 8)
  head.writeUInt32LE(16, 16)
  head.writeUInt16LE(1, 20)
  head.writeUInt16LE(1, 22)
  head.writeUInt32LE(rate, 24)
  head.writeUInt32LE(rate * 2, 28)
  head.writeUInt16LE(2, 32)
  head.writeUInt16LE(16, 34)
  head.write('data', 36)
  head.writeUInt32LE(data.length, 40)
  return Buffer.concat([head, data])
}

// The guest: REST calls with its member token and one hub connection speaking SignalR's JSON protocol.
class Guest {
  constructor() {
    this.messages = []
    this.waiters = []
  }
  async api(method, path, body) {
    const headers = { 'content-type': 'application/json' }
    if (this.token) headers['x-wp-token'] = this.token
    const response = await fetch(`${service.origin}/api${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) })
    const text = await response.text()
    return { status: response.status, body: text ? JSON.parse(text) : null }
  }
  async connect(roomId) {
    this.socket = new WebSocket(`${service.origin.replace('http', 'ws')}/hubs/watchparty`)
    await new Promise((resolve, reject) => {
      this.socket.once('open', resolve)
      this.socket.once('error', reject)
    })
    this.socket.on('message', (data) => {
      for (const part of data.toString().split(RS)) if (part) this.messages.push(JSON.parse(part))
      for (const wake of this.waiters.splice(0)) wake()
    })
    this.send({ protocol: 'json', version: 1 })
    await this.next((m) => Object.keys(m).length === 0)
    this.send({ type: 1, invocationId: String(Date.now()), target: 'JoinRoom', arguments: [roomId, this.token] })
    await this.next((m) => m.type === 3)
  }
  send(message) {
    this.socket.send(JSON.stringify(message) + RS)
  }
  async next(matches, ms = UI_TIMEOUT) {
    const until = Date.now() + ms
    for (;;) {
      const at = this.messages.findIndex(matches)
      if (at >= 0) return this.messages.splice(at, 1)[0]
      const left = until - Date.now()
      if (left <= 0) throw new Error('no matching hub message')
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left)
        this.waiters.push(() => {
          clearTimeout(timer)
          resolve()
        })
      })
    }
  }
  playback(matches, ms = UI_TIMEOUT) {
    return this.next((m) => m.type === 1 && m.target === 'PlaybackChanged' && matches(m.arguments[0]), ms).then((m) => m.arguments[0])
  }
  close() {
    this.socket?.terminate()
  }
}

const player = (driver) => driver.executeScript(`const v = document.querySelector('[data-test="player"]'); return v ? { t: v.currentTime, paused: v.paused, ready: v.readyState, error: v.error && v.error.message } : null`)

test('a host opens a room and picks a file, a guest joins by code, play and seek go both ways through the hub', async () => {
  await service.control('POST', '/__control/storage/files', { username: HOST, name: 'sessiz film.wav', folderPath: 'Filmler', contentType: 'audio/wav', base64: wav().toString('base64') })
  const app = await startApp({ env: { ZEMLOR_API_ORIGIN: service.origin } })
  const guest = new Guest()
  try {
    const { driver } = app
    await openSignedIn(app, HOST, PASSWORD)

    // The lobby: a new room that asks for approval.
    await driver.get('zemlor://localhost/media/watch-party')
    await (await waitForCss(driver, '[data-test="new-room"]', 'the lobby')).click()
    await (await waitForCss(driver, '[data-test="room-name"]', 'the new-room dialog')).sendKeys('Cuma Akşamı')
    await (await driver.findElement(By.css('[data-test="create-room"]'))).click()
    const code = await driver.wait(async () => {
      const url = await driver.getCurrentUrl()
      return /\/media\/watch-party\/([A-Z0-9]+)$/.exec(url)?.[1]
    }, UI_TIMEOUT, 'the room route')
    await waitForCss(driver, '[data-test="room-layout"]', 'the host in the room')
    assert.equal(await trimmedTextOf(driver, '[data-test="room-code"]'), code)
    await driver.wait(async () => (await trimmedTextOf(driver, '[data-test="offline"]')) === null, UI_TIMEOUT, 'the hub connected')

    // The picker: into "Filmler", the audio file.
    await (await driver.findElement(By.css('[data-test="pick-file"]'))).click()
    const pickItem = async (name) => {
      const item = await driver.wait(async () => (await driver.findElements(By.xpath(`//*[@data-test="picker-item"][span[normalize-space(.)="${name}"]]`)))[0], UI_TIMEOUT, `the picker item ${name}`)
      await item.click()
    }
    await pickItem('Filmler')
    await pickItem('sessiz film.wav')
    await driver.wait(async () => (await trimmedTextOf(driver, '[data-test="file-line"]'))?.includes('sessiz film.wav'), UI_TIMEOUT, 'the file line')
    await driver.wait(async () => (await player(driver))?.ready >= 1, UI_TIMEOUT, 'the media loaded').catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await player(driver))}; ${app.output.slice(-15).join('\n')}`)
    })

    // The guest joins by code with a name and waits; the host approves in the window.
    const joined = await guest.api('POST', `/watchparty/rooms/by-code/${code.toLowerCase()}/join`, { guestName: 'Misafir Deniz' })
    assert.equal(joined.status, 200)
    assert.equal(joined.body.status, 'pending')
    guest.token = joined.body.sessionToken
    const roomId = joined.body.room.id
    await (await waitForCss(driver, '[data-test="pending-member"] [data-test="approve"]', 'the waiting guest')).click()
    await driver.wait(async () => (await driver.findElements(By.css('[data-test="member"]'))).length === 2, UI_TIMEOUT, 'two members')
    await guest.connect(roomId)
    await app.screenshot('watch-room-host')

    // Host → guest: play, then a seek.
    // The room's echo of a change (the file, then the play) opens a short window in which the player's
    // own events are not sent back, and a user's action inside it is not sent either: each action is
    // made again until the guest hears of it.
    const heardBy = (act, matches, what) =>
      waitFor(
        async () => {
          await act()
          return guest.playback(matches, 500).catch(() => null)
        },
        { timeout: UI_TIMEOUT, what },
      )
    // Muted, so that the web view's autoplay rule lets a script start it; a play that went unsent is
    // paused first, so that the next one is a play again.
    const play = async () => {
      const started = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1]; const v = document.querySelector('[data-test="player"]');
         v.muted = true; v.pause(); v.play().then(() => done('played'), (e) => done(String(e)))`,
      )
      assert.equal(started, 'played')
    }
    const played = await heardBy(play, (p) => p.playing === true, "the guest hearing the host's play").catch(async (e) => {
      const asked = (await service.requests()).filter((r) => r.path.includes('/watchparty/')).map((r) => `${r.method} ${r.path} ${r.body ?? ''}`)
      throw new Error(`${e.message}; requests: ${asked.join(' | ')}; hub: ${JSON.stringify(await service.control('GET', '/__control/watch/hub'))}; guest saw: ${JSON.stringify(guest.messages)}`)
    })
    assert.equal(played.actorName, HOST)
    const seek = () => driver.executeScript(`document.querySelector('[data-test="player"]').currentTime = 12`)
    const seeked = await heardBy(seek, (p) => Math.abs(p.time - 12) < 1, "the guest hearing the host's seek to 12 s")
    assert.equal(seeked.roomId, roomId)

    // Guest → host: refused without control; with control its pause at 20 s moves the window's player.
    assert.equal((await guest.api('POST', `/watchparty/rooms/${roomId}/playback`, { playing: false, time: 20, rate: 1 })).status, 403)
    await (await driver.findElement(By.css('[data-test="member"] [data-test="toggle-control"]'))).click()
    await guest.next((m) => m.type === 1 && m.target === 'MemberPermissionChanged' && m.arguments[0].canControl === true)
    assert.equal((await guest.api('POST', `/watchparty/rooms/${roomId}/playback`, { playing: false, time: 20, rate: 1 })).status, 200)
    // The room names the action by its own state: "durdurdu" from playing, "sardı" when the host's player
    // had paused itself meanwhile (a busy machine's slow steps let that happen). The window shows what the
    // room said, with who said it.
    const announced = await guest.playback((p) => p.actorName === 'Misafir Deniz' && p.playing === false && p.time === 20)
    const said = `Misafir Deniz ${announced.action}`
    // The room shows who acted for five seconds only, so it is looked for while the player catches up,
    // not after: on a busy machine the seek to 20 s alone can take longer than that.
    let actionShown = false
    let seen = {}
    await waitFor(async () => {
      const action = await trimmedTextOf(driver, '[data-test="last-action"]')
      actionShown ||= action === said
      const p = await player(driver)
      seen = { action, player: p }
      return actionShown && p && p.paused && Math.abs(p.t - 20) < 0.6
    }, { timeout: UI_TIMEOUT, what: `the window paused at 20 s, saying "${said}"` }).catch((e) => {
      throw new Error(`${e.message}; the action was shown: ${actionShown}; last seen: ${JSON.stringify(seen)}`)
    })

    // Chat both ways.
    await guest.api('POST', `/watchparty/rooms/${roomId}/chat`, { message: 'selam ev sahibi' })
    await driver.wait(async () => (await trimmedTextOf(driver, '[data-test="chat"]'))?.includes('Misafir Deniz: selam ev sahibi'), UI_TIMEOUT, 'the guest message')
    await (await driver.findElement(By.css('[data-test="chat-input"]'))).sendKeys('hoş geldin')
    await (await driver.findElement(By.css('[data-test="chat-send"]'))).click()
    const chat = await guest.next((m) => m.type === 1 && m.target === 'ChatMessage' && m.arguments[0].memberName === HOST)
    assert.equal(chat.arguments[0].message, 'hoş geldin')
    await app.screenshot('watch-room-in-step')
  } finally {
    guest.close()
    await app.stop()
  }
})
