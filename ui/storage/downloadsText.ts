// The download list's texts: sizes, percentage, time left and each row's status line.
import type { DownloadTask } from '../app/downloads/downloadsStore'

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB']

/** "0 B" for nothing; otherwise steps of 1024 with one decimal ("512.0 B", "1.5 MB"). */
export function sizeText(bytes: number | undefined): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return '0 B'
  let value = bytes
  let unit = 0
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024
    unit += 1
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`
}

export function percentOf(task: Pick<DownloadTask, 'loaded' | 'total'>): number {
  if (!task.total) return 0
  return Math.min(100, Math.round((task.loaded / task.total) * 100))
}

export function etaText(seconds: number): string {
  const s = Math.max(0, Math.round(seconds))
  if (s < 60) return `${s}sn`
  return `${Math.floor(s / 60)}dk ${s % 60}sn`
}

export function rowText(task: DownloadTask): string {
  switch (task.status) {
    case 'downloading': {
      const parts = [task.total ? `${percentOf(task)}%` : sizeText(task.loaded)]
      if (task.speed !== undefined && task.speed > 0) parts.push(`${sizeText(task.speed)}/sn`)
      if (task.eta !== undefined) parts.push(`~${etaText(task.eta)}`)
      return parts.join(' · ')
    }
    case 'paused':
      return `Duraklatıldı · ${percentOf(task)}%`
    case 'done':
      return task.note ? `Tamamlandı · ${task.note}` : 'Tamamlandı · açmak için tıkla'
    case 'error':
      return task.error || 'Hata'
  }
}
