// Mail end to end in the real window against the stand-in: the user connects an account by hand, reads an
// HTML mail in its sandboxed frame (the mail's script does not run, and the frame has no exception:
// its link opens nothing), replies with the earlier mail quoted, and new mail of the managed mailbox raises a notice.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { By, Key, until } from 'selenium-webdriver'
import { makeProfile, startApp, waitFor } from './lib/harness.mjs'
import { fakeBrowser, putOffPluginNotice, texts, typeInto, waitForCss } from './lib/page.mjs'
import { startService } from './lib/service.mjs'

const USER = 'postaci'
const PASSWORD = 'parola123'
const SUBJECT = 'Teklif <fiyat> & "özel"'

let service

before(async () => {
  service = await startService()
  await service.control('POST', '/__control/users', { username: USER, password: PASSWORD, email: 'postaci@zemlor.test', verifiedEmail: true })
  await service.control('POST', '/__control/mail/servers', {
    host: 'imap.example.test', username: 'ayse', password: 'gizli-parola', email: 'ayse@example.test',
  })
  await service.control('POST', '/__control/mail/messages', {
    email: 'ayse@example.test',
    from: { name: 'Ali Veli', email: 'ali@example.test' },
    subject: SUBJECT,
    htmlBody:
      '<h2 style="color:#2DD4BF">Merhaba Ayşe</h2><p>Teklifimiz ektedir.</p>' +
      `<script>fetch('${service.origin}/api/mail-script-ran')</script>` +
      `<img src="x" onerror="fetch('${service.origin}/api/mail-handler-ran')">` +
      '<p><a id="out" href="https://example.org/teklif">Teklifi aç</a></p>',
  })
})

after(async () => {
  await service?.stop()
})


test('connect an account, read an HTML mail safely, reply with a quote, and hear of new mail', async () => {
  const profile = makeProfile()
  const openedUrls = fakeBrowser(profile)
  const app = await startApp({ profile, env: { ZEMLOR_API_ORIGIN: service.origin } })
  try {
    const { driver } = app
    await app.openStart()
    await waitForCss(driver, '.top-login', 'the signed-out frame')
    await putOffPluginNotice(app)
    await driver.findElement(By.css('.top-login')).click()
    await waitForCss(driver, 'form.auth-form', 'the sign-in page')
    await typeInto(driver, 'input[name="username"]', USER)
    await typeInto(driver, 'input[name="password"]', PASSWORD)
    await driver.findElement(By.css('button[type="submit"]')).click()
    await waitForCss(driver, '.top-username', 'the signed-in frame')

    // The accounts screen: no managed mailbox yet, so its notice; then the manual form.
    await driver.executeScript("history.pushState({}, '', '/server/mail'); dispatchEvent(new PopStateEvent('popstate'))")
    await waitForCss(driver, '.zmmiss', 'the mailbox notice')
    assert.match((await texts(driver, '.zmmiss')).join(''), /Posta kutun henüz açılmamış\./)
    await driver.findElement(By.css('[data-test="add-account"]')).click()
    await typeInto(driver, 'input[name="host"]', 'imap.example.test')
    await typeInto(driver, 'input[name="username"]', 'ayse')
    await typeInto(driver, 'input[name="password"]', 'yanlış')
    await driver.findElement(By.css('[data-test="connect"]')).click()
    await waitFor(async () => (await texts(driver, '[data-test="flash"]')).join('').includes('IMAP girişi başarısız'), { what: 'the refusal' })
    await typeInto(driver, 'input[name="password"]', 'gizli-parola')
    await driver.findElement(By.css('[data-test="connect"]')).click()

    // The open session: the message list, then the message in its frame.
    const row = await waitForCss(driver, '[data-test="message-row"]', 'the message list')
    assert.equal((await texts(driver, '.mail-top-address')).join(''), 'ayse')
    assert.deepEqual(await texts(driver, '.mail-row-item .mail-from'), ['Ali Veli'])
    await row.click()
    const frame = await waitForCss(driver, '[data-test="mail-frame"]', 'the mail frame')
    assert.equal(await frame.getAttribute('sandbox'), '')
    assert.equal((await texts(driver, '.mail-detail-subject')).join(''), SUBJECT)
    await driver.switchTo().frame(frame)
    const heading = await driver.wait(until.elementLocated(By.css('h2')), 10000)
    assert.equal(await heading.getText(), 'Merhaba Ayşe')
    await driver.findElement(By.id('out')).click()
    await driver.switchTo().defaultContent()
    const requests = await service.requests()
    assert.deepEqual(requests.filter((r) => r.path.startsWith('/api/mail-') && !r.path.startsWith('/api/mail/')), [],
      'no script or handler of the mail ran')
    assert.ok((await driver.executeScript('return location.href')).startsWith('zemlor://localhost/server/mail'))
    // A frame without exceptions opens no window: the click reached no browser (checked after the
    // requests above, which the click would have preceded).
    assert.ok(!openedUrls().includes('https://example.org/teklif'), 'the mail link opened nothing')
    await app.screenshot('mail-message')

    // Reply: the note above the escaped quote, sent as HTML.
    await driver.findElement(By.css('[data-test="reply"]')).click()
    await waitForCss(driver, '.mail-compose', 'the compose dialog')
    assert.equal(await driver.findElement(By.css('.mail-compose input[name="to"]')).getAttribute('value'), 'ali@example.test')
    assert.equal(await driver.findElement(By.css('.mail-compose input[name="subject"]')).getAttribute('value'), `Re: ${SUBJECT}`)
    await driver.findElement(By.css('.mail-compose textarea')).sendKeys('Teşekkürler,', Key.ENTER, 'bakıyorum.')
    await app.screenshot('mail-reply')
    await driver.findElement(By.css('[data-test="send"]')).click()
    await waitFor(async () => (await texts(driver, '[data-test="flash"]')).join('').includes('Gönderildi'), { what: 'the sent flash' })
    const sent = (await service.control('GET', '/__control/mail/sent')).at(-1)
    assert.equal(sent.to, 'ali@example.test')
    assert.equal(sent.isHtml, true)
    assert.ok(sent.body.startsWith('<div>Teşekkürler,<br>bakıyorum.</div><br><div style="border-left:2px solid #ccc'), sent.body)
    assert.ok(sent.body.includes('---------- Önceki mesaj ----------'))
    assert.ok(sent.body.includes('Kimden: Ali Veli &lt;ali@example.test&gt;'))
    assert.ok(sent.body.includes('Konu: Teklif &lt;fiyat&gt; &amp; &quot;özel&quot;'))
    assert.ok(sent.body.includes('<h2 style="color:#2DD4BF">Merhaba Ayşe</h2>'), 'the quoted mail keeps its HTML')
    assert.ok(!/<script|onerror/.test(sent.body), 'but not its scripts')

    // New mail of the managed mailbox: the service pushes it and the page raises a notice.
    await service.control('POST', '/__control/mail/mailbox', { username: USER, create: true })
    await waitFor(async () => (await service.control('GET', '/__control/hub')).some((c) => c.user?.username === USER),
      { what: 'the signed-in hub connection' })
    await service.control('POST', '/__control/mail/messages', {
      email: `${USER}@posta.zemlor.test`, from: { name: 'Zeynep', email: 'zeynep@example.test' }, subject: 'Toplantı yarın',
    })
    await waitFor(async () => (await texts(driver, '.toast-title')).includes('Zeynep'), { timeout: 20000, what: 'the new-mail toast' })
    assert.ok((await texts(driver, '.toast-message')).includes('Toplantı yarın'))
    await app.screenshot('mail-new-notice')
  } finally {
    await app.stop()
  }
})
