// The service's Telegram bot, for when the link status carries no address of its own. A build setting
// (VITE_TELEGRAM_BOT_URL) with the service's bot as its default.
const url = (import.meta.env.VITE_TELEGRAM_BOT_URL as string | undefined) || 'https://t.me/ZemlorNotBot'

export const TELEGRAM_BOT_URL = url

/** The bot's handle: the last path segment of its address. */
export function botHandle(address: string): string {
  try {
    return new URL(address).pathname.split('/').filter(Boolean).at(-1) ?? address
  } catch {
    return address
  }
}
