// The SSH page's terminal as the tests and the terminal benchmark drive it: what its panes show, typing
// into it, and the window's web process whose memory a flood grows.

import { readdirSync, readFileSync } from 'node:fs'
import { By } from 'selenium-webdriver'

// What the panes show, one after another: the terminal draws on a canvas, so the page's test entry reads
// its buffer (empty before a pane is there).
export const screenText = (driver) =>
  driver.executeScript("return window.__ostrelSshTest ? window.__ostrelSshTest.screens().join('\\n') : ''")

export async function typeInTerminal(driver, text) {
  const input = await driver.findElement(By.css('.xterm-helper-textarea'))
  await input.sendKeys(text)
}

// The window's web process: found by the profile's home, which it inherits from the program.
export function webProcessOf(profile) {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      // The kernel keeps 15 characters of the name.
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'WebKitWebProces') continue
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${profile.home}`)) return Number(pid)
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null
}

// A field of the process's status in MiB ("VmRSS", or "VmHWM", the peak since clear_refs was given 5).
export const memoryMiB = (pid, field) =>
  Number(new RegExp(`^${field}:\\s+(\\d+) kB$`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024
