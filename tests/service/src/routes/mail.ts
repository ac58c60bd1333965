// Mail: the managed mailbox (`/mailbox`) and the mail sessions over the user's own accounts (`/mail`).
// The stand-in plays the mail servers too: the tests register the remote accounts that a connect may
// reach (host, user name, password) and put messages into any mailbox; sent mail is recorded and
// delivered to the recipient's inbox when the stand-in knows that mailbox.

import { HttpError, bool_field, int_field, json, no_content, text_field } from '../http.ts';
import type { RouteFamily, Service } from '../service.ts';

const MANAGED_DOMAIN = 'posta.zemlor.test';
const DEFAULT_QUOTA = 1024 * 1024 * 1024;
export const SESSION_GONE = 'Oturum bulunamadı veya süresi doldu';

interface Person {
  name: string;
  email: string;
}

interface Message {
  uniqueId: string;
  id: number;
  messageId: string;
  from: Person;
  to: string;
  date: string;
  subject: string;
  isRead: boolean;
  htmlBody: string | null;
  textBody: string | null;
  attachments: { fileName: string }[];
}

interface Folder {
  name: string;
  flag: 'isInbox' | 'isSent' | 'isDrafts' | 'isSpam' | 'isTrash' | null;
  messages: Message[];
}

interface RemoteAccount {
  host: string;
  username: string;
  password: string;
  email: string;
}

interface SavedAccount {
  id: number;
  email: string;
  isManaged: boolean;
}

interface MailSession {
  id: string;
  email: string;
}

interface ManagedMailbox {
  address: string;
  username: string;
  usedBytes: number;
  quotaBytes: number;
  locked: boolean;
  imap: { host: string; port: number; security: string };
  smtp: { host: string; port: number; security: string };
}

interface UserMail {
  mailbox: ManagedMailbox | null;
  canCreate: boolean;
  saved: SavedAccount[];
  sessions: MailSession[];
  passwordResets: number;
}

interface SentRecord {
  username: string;
  from: string;
  to: string;
  cc: string | null;
  subject: string;
  body: string;
  isHtml: boolean;
  at: string;
}

function new_folders(): Folder[] {
  return [
    { name: 'INBOX', flag: 'isInbox', messages: [] },
    { name: 'Sent', flag: 'isSent', messages: [] },
    { name: 'Drafts', flag: 'isDrafts', messages: [] },
    { name: 'Spam', flag: 'isSpam', messages: [] },
    { name: 'Trash', flag: 'isTrash', messages: [] },
    { name: 'Arşiv', flag: null, messages: [] },
  ];
}

function folder_view(folder: Folder): Record<string, unknown> {
  return {
    name: folder.name,
    unreadCount: folder.messages.filter((m) => !m.isRead).length,
    totalCount: folder.messages.length,
    isInbox: folder.flag === 'isInbox',
    isSent: folder.flag === 'isSent',
    isDrafts: folder.flag === 'isDrafts',
    isSpam: folder.flag === 'isSpam',
    isTrash: folder.flag === 'isTrash',
  };
}

function summary(m: Message): Record<string, unknown> {
  return {
    uniqueId: m.uniqueId,
    id: m.id,
    messageId: m.messageId,
    from: m.from,
    date: m.date,
    subject: m.subject,
    isRead: m.isRead,
    hasAttachments: m.attachments.length > 0,
  };
}

function person(value: unknown, fallback: Person): Person {
  if (typeof value === 'string') return { name: '', email: value };
  if (typeof value !== 'object' || value === null) return fallback;
  const record = value as Record<string, unknown>;
  return {
    name: typeof record.name === 'string' ? record.name : '',
    email: typeof record.email === 'string' ? record.email : '',
  };
}

class MailWorld {
  private readonly boxes = new Map<string, Folder[]>();
  private readonly remotes: RemoteAccount[] = [];
  // Addresses whose server does not answer at the moment.
  readonly down = new Set<string>();
  private readonly users = new Map<string, UserMail>();
  readonly sent: SentRecord[] = [];
  private nextSaved = 1;
  private nextMessage = 1;
  private nextSession = 1;

  constructor(private readonly service: Service) {}

  user(username: string): UserMail {
    const key = username.toLowerCase();
    let mail = this.users.get(key);
    if (!mail) {
      mail = { mailbox: null, canCreate: true, saved: [], sessions: [], passwordResets: 0 };
      this.users.set(key, mail);
    }
    return mail;
  }

  box(email: string): Folder[] {
    const key = email.toLowerCase();
    let folders = this.boxes.get(key);
    if (!folders) {
      folders = new_folders();
      this.boxes.set(key, folders);
    }
    return folders;
  }

  add_remote(remote: RemoteAccount): void {
    const at = this.remotes.findIndex((r) => r.host === remote.host && r.username === remote.username);
    if (at >= 0) this.remotes.splice(at, 1);
    this.remotes.push(remote);
    this.box(remote.email);
  }

  remote(host: string, username: string): RemoteAccount | undefined {
    return this.remotes.find((r) => r.host.toLowerCase() === host.toLowerCase() && r.username === username);
  }

  create_mailbox(username: string): ManagedMailbox {
    const mail = this.user(username);
    if (mail.mailbox) return mail.mailbox;
    const address = `${username.toLowerCase()}@${MANAGED_DOMAIN}`;
    mail.mailbox = {
      address,
      username: address,
      usedBytes: 0,
      quotaBytes: DEFAULT_QUOTA,
      locked: false,
      imap: { host: `imap.${MANAGED_DOMAIN}`, port: 993, security: 'SSL/TLS' },
      smtp: { host: `smtp.${MANAGED_DOMAIN}`, port: 465, security: 'SSL/TLS' },
    };
    this.box(address);
    if (!mail.saved.some((s) => s.isManaged)) mail.saved.unshift({ id: this.nextSaved++, email: address, isManaged: true });
    return mail.mailbox;
  }

  save_account(mail: UserMail, email: string): SavedAccount {
    const known = mail.saved.find((s) => s.email.toLowerCase() === email.toLowerCase());
    if (known) return known;
    const account = { id: this.nextSaved++, email, isManaged: false };
    mail.saved.push(account);
    return account;
  }

  open_session(mail: UserMail, email: string): MailSession {
    const session = { id: `ms${this.nextSession++}-${Math.random().toString(36).slice(2, 8)}`, email };
    mail.sessions.push(session);
    return session;
  }

  session(mail: UserMail, id: string): MailSession {
    const session = mail.sessions.find((s) => s.id === id);
    if (!session) throw new HttpError(404, SESSION_GONE);
    return session;
  }

  folder(email: string, name: string): Folder {
    const folder = this.box(email).find((f) => f.name === name);
    if (!folder) throw new HttpError(404, `Klasör bulunamadı: ${name}`);
    return folder;
  }

  // Puts a message into a mailbox; a new unread message of a managed mailbox is pushed to its owner.
  deliver(email: string, folderName: string, fields: Partial<Message> & { from: Person; subject: string }): Message {
    const folder = this.folder(email, folderName);
    const n = this.nextMessage++;
    const message: Message = {
      uniqueId: String(n),
      id: n,
      messageId: fields.messageId ?? `<m${n}@stand-in.test>`,
      from: fields.from,
      to: fields.to ?? email,
      date: fields.date ?? new Date().toISOString(),
      subject: fields.subject,
      isRead: fields.isRead ?? false,
      htmlBody: fields.htmlBody ?? null,
      textBody: fields.textBody ?? null,
      attachments: fields.attachments ?? [],
    };
    folder.messages.push(message);
    for (const [username, mail] of this.users) {
      if (mail.mailbox?.address.toLowerCase() !== email.toLowerCase()) continue;
      mail.mailbox.usedBytes += (message.htmlBody ?? message.textBody ?? '').length;
      if (folder.flag === 'isInbox' || folder.flag === 'isSpam') {
        this.service.hub.push(username, 'MailReceived', [
          {
            from: message.from.email,
            fromName: message.from.name,
            subject: message.subject,
            messageId: message.messageId,
            spam: folder.flag === 'isSpam',
          },
        ]);
      }
    }
    return message;
  }

  knows(email: string): boolean {
    return this.boxes.has(email.toLowerCase());
  }
}

function required_text(body: Record<string, unknown>, key: string): string {
  const value = text_field(body, key);
  if (value === undefined || value === '') throw new HttpError(400, `"${key}" gerekli`);
  return value;
}

export const mail: RouteFamily = {
  name: 'mail',
  register(router, service) {
    const { accounts } = service;
    const world = new MailWorld(service);
    const signed_in = (headers: Parameters<typeof accounts.authenticate>[0]) => {
      const user = accounts.authenticate(headers);
      return { user, mail: world.user(user.username) };
    };

    // ---- the managed mailbox
    router.get('/api/mailbox', (ctx) => {
      const { mail } = signed_in(ctx.headers);
      if (mail.mailbox) return json(200, { exists: true, mailbox: mail.mailbox, canCreate: false });
      return json(200, { exists: false, canCreate: mail.canCreate, message: 'Posta kutun henüz açılmamış.' });
    });
    router.post('/api/mailbox', (ctx) => {
      const { user, mail } = signed_in(ctx.headers);
      if (!mail.mailbox && !mail.canCreate) throw new HttpError(403, 'Posta kutusu açma izni yok');
      return json(200, world.create_mailbox(user.username));
    });
    router.post('/api/mailbox/reset-password', (ctx) => {
      const { mail } = signed_in(ctx.headers);
      if (!mail.mailbox) throw new HttpError(404, 'Posta kutusu yok');
      mail.passwordResets++;
      return json(200, { password: `dis-parola-${mail.passwordResets}-${Math.random().toString(36).slice(2, 10)}` });
    });

    // ---- sessions and saved accounts
    router.get('/api/mail/sessions', (ctx) => json(200, signed_in(ctx.headers).mail.sessions));
    router.get('/api/mail/saved-accounts', (ctx) => json(200, signed_in(ctx.headers).mail.saved));
    router.post('/api/mail/connect', (ctx) => {
      const { mail } = signed_in(ctx.headers);
      const body = ctx.object();
      const type = int_field(body, 'type') ?? 0;
      if (type !== 0 && type !== 1) throw new HttpError(400, '"type" 0 (IMAP) veya 1 (POP3) olmalı');
      const host = required_text(body, 'host');
      const username = required_text(body, 'username');
      const password = required_text(body, 'password');
      int_field(body, 'port');
      int_field(body, 'smtpPort');
      bool_field(body, 'useSsl');
      const remote = world.remote(host, username);
      if (remote && world.down.has(remote.email.toLowerCase())) throw new HttpError(502, 'Sunucuya bağlanılamadı');
      if (!remote || remote.password !== password) {
        throw new HttpError(400, `${type === 1 ? 'POP3' : 'IMAP'} girişi başarısız: kullanıcı adı veya parola hatalı`);
      }
      const email = text_field(body, 'email') || remote.email;
      world.save_account(mail, email);
      return json(200, world.open_session(mail, email));
    });
    router.post('/api/mail/connect-saved/:id', (ctx) => {
      const { mail } = signed_in(ctx.headers);
      const account = mail.saved.find((s) => String(s.id) === ctx.params.id);
      if (!account) throw new HttpError(404, 'Kayıtlı hesap bulunamadı');
      if (account.isManaged && mail.mailbox?.locked) throw new HttpError(423, 'Posta kutusu kilitli');
      if (!account.isManaged && (!world.knows(account.email) || world.down.has(account.email.toLowerCase()))) {
        throw new HttpError(502, 'Sunucuya bağlanılamadı');
      }
      return json(200, world.open_session(mail, account.email));
    });
    router.delete('/api/mail/saved-accounts/:id', (ctx) => {
      const { mail } = signed_in(ctx.headers);
      const at = mail.saved.findIndex((s) => String(s.id) === ctx.params.id);
      if (at < 0) throw new HttpError(404, 'Kayıtlı hesap bulunamadı');
      if (mail.saved[at]!.isManaged) throw new HttpError(400, 'Zemlor posta kutusu kaldırılamaz');
      mail.saved.splice(at, 1);
      return no_content();
    });
    router.delete('/api/mail/disconnect/:sessionId', (ctx) => {
      const { mail } = signed_in(ctx.headers);
      mail.sessions = mail.sessions.filter((s) => s.id !== ctx.params.sessionId);
      return no_content();
    });

    // ---- folders and messages of a session
    router.get('/api/mail/folders/:sessionId', (ctx) => {
      const { mail } = signed_in(ctx.headers);
      const session = world.session(mail, ctx.params.sessionId!);
      return json(200, world.box(session.email).map(folder_view));
    });
    router.get('/api/mail/messages/:sessionId', (ctx) => {
      const { mail } = signed_in(ctx.headers);
      const session = world.session(mail, ctx.params.sessionId!);
      const folder = world.folder(session.email, ctx.query.get('folder') || 'INBOX');
      const page = Math.max(1, Number(ctx.query.get('page')) || 1);
      const size = Math.min(200, Math.max(1, Number(ctx.query.get('pageSize')) || 50));
      const newest = [...folder.messages].sort((a, b) => b.date.localeCompare(a.date) || b.id - a.id);
      return json(200, {
        messages: newest.slice((page - 1) * size, page * size).map(summary),
        totalCount: folder.messages.length,
        unreadCount: folder.messages.filter((m) => !m.isRead).length,
      });
    });
    const message_of = (ctx: { headers: Parameters<typeof accounts.authenticate>[0]; params: Record<string, string> }) => {
      const { mail } = signed_in(ctx.headers);
      const session = world.session(mail, ctx.params.sessionId!);
      const folder = world.folder(session.email, ctx.params.folder!);
      const message = folder.messages.find((m) => m.uniqueId === ctx.params.uniqueId);
      if (!message) throw new HttpError(404, 'Mesaj bulunamadı');
      return { folder, message };
    };
    router.get('/api/mail/message/:sessionId/:folder/:uniqueId', (ctx) => {
      const { message } = message_of(ctx);
      return json(200, {
        uniqueId: message.uniqueId,
        subject: message.subject,
        from: message.from,
        date: message.date,
        htmlBody: message.htmlBody,
        textBody: message.textBody,
        attachments: message.attachments,
      });
    });
    router.put('/api/mail/read/:sessionId/:folder/:uniqueId', (ctx) => {
      message_of(ctx).message.isRead = true;
      return no_content();
    });
    router.delete('/api/mail/message/:sessionId/:folder/:uniqueId', (ctx) => {
      const { folder, message } = message_of(ctx);
      folder.messages.splice(folder.messages.indexOf(message), 1);
      return no_content();
    });
    router.post('/api/mail/send/:sessionId', (ctx) => {
      const { user, mail } = signed_in(ctx.headers);
      const session = world.session(mail, ctx.params.sessionId!);
      const body = ctx.object();
      const to = required_text(body, 'to');
      const subject = text_field(body, 'subject') ?? '';
      const text = text_field(body, 'body') ?? '';
      const isHtml = bool_field(body, 'isHtml') ?? false;
      const cc = text_field(body, 'cc') ?? null;
      world.sent.push({ username: user.username, from: session.email, to, cc, subject, body: text, isHtml, at: new Date().toISOString() });
      const from = { name: '', email: session.email };
      const content = isHtml ? { htmlBody: text } : { textBody: text };
      world.deliver(session.email, 'Sent', { from, subject, to, isRead: true, ...content });
      for (const recipient of [to, ...(cc ? [cc] : [])].flatMap((list) => list.split(',')).map((r) => r.trim())) {
        if (recipient !== '' && world.knows(recipient)) world.deliver(recipient, 'INBOX', { from, subject, to: recipient, ...content });
      }
      return no_content();
    });

    // ---- the tests' control endpoints
    router.post('/__control/mail/servers', (ctx) => {
      const body = ctx.object();
      world.add_remote({
        host: required_text(body, 'host'),
        username: required_text(body, 'username'),
        password: required_text(body, 'password'),
        email: required_text(body, 'email'),
      });
      return no_content();
    });
    router.post('/__control/mail/messages', (ctx) => {
      const body = ctx.object();
      const email = required_text(body, 'email');
      const attachments = Array.isArray(body.attachments)
        ? body.attachments.filter((a): a is string => typeof a === 'string').map((fileName) => ({ fileName }))
        : [];
      const message = world.deliver(email, text_field(body, 'folder') ?? 'INBOX', {
        from: person(body.from, { name: '', email: 'gonderen@example.test' }),
        subject: text_field(body, 'subject') ?? '',
        htmlBody: text_field(body, 'htmlBody') ?? null,
        textBody: text_field(body, 'textBody') ?? null,
        date: text_field(body, 'date'),
        isRead: bool_field(body, 'isRead'),
        messageId: text_field(body, 'messageId'),
        attachments,
      });
      return json(201, { uniqueId: message.uniqueId, messageId: message.messageId });
    });
    router.get('/__control/mail/sent', () => json(200, world.sent));
    router.post('/__control/mail/down', (ctx) => {
      const body = ctx.object();
      const email = required_text(body, 'email').toLowerCase();
      if (bool_field(body, 'down') ?? true) world.down.add(email);
      else world.down.delete(email);
      return no_content();
    });
    router.post('/__control/mail/mailbox', (ctx) => {
      const body = ctx.object();
      const username = required_text(body, 'username');
      const mail = world.user(username);
      const canCreate = bool_field(body, 'canCreate');
      if (canCreate !== undefined) mail.canCreate = canCreate;
      if (bool_field(body, 'create')) world.create_mailbox(username);
      if (mail.mailbox) {
        mail.mailbox.locked = bool_field(body, 'locked') ?? mail.mailbox.locked;
        mail.mailbox.quotaBytes = int_field(body, 'quotaBytes') ?? mail.mailbox.quotaBytes;
        mail.mailbox.usedBytes = int_field(body, 'usedBytes') ?? mail.mailbox.usedBytes;
      }
      return json(200, { mailbox: mail.mailbox, canCreate: mail.canCreate });
    });
    router.post('/__control/mail/expire', (ctx) => {
      const username = required_text(ctx.object(), 'username');
      const mail = world.user(username);
      const ended = mail.sessions.length;
      mail.sessions = [];
      return json(200, { ended });
    });
  },
};
