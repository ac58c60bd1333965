// Which mail message a new-mail notice is about, keyed by its title (the sender) and its subject. The hub's
// "MailReceived" knows the message id; the server's "mail_received" notification does not, so it looks
// the id up here to lead straight to the message.

export const MAIL_MEMORY_LIMIT = 100

const memory = new Map<string, string>()

function keyOf(title: string, subject: string): string {
  return `${title}\u0000${subject}`
}

/** Remembers the message id for (title, subject); beyond the limit the oldest entry goes. */
export function rememberMail(title: string, subject: string, messageId: string): void {
  const key = keyOf(title, subject)
  memory.delete(key)
  memory.set(key, messageId)
  while (memory.size > MAIL_MEMORY_LIMIT) memory.delete(memory.keys().next().value as string)
}

/** The remembered message id, or undefined. */
export function mailMessageId(title: string, subject: string): string | undefined {
  return memory.get(keyOf(title, subject))
}

/** The mail page of a message: the zemlor box, the message when known, and the subject. */
export function mailPath(subject: string, messageId: string | undefined): string {
  let path = '/server/mail?box=zemlor'
  if (messageId) path += `&msg=${encodeURIComponent(messageId)}`
  return `${path}&s=${encodeURIComponent(subject)}`
}

export function resetMailMemoryForTests(): void {
  memory.clear()
}
