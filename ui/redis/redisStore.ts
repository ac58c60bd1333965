// The `redis` store: the Redis page's one session at a time, the key scan and its types, the selected
// key's value and its editors, the console, and the new-key dialog. The store owns the open session
// (useConnectionSession), so the page may go and come back to it; a sign-out closes it and clears
// everything the user typed or saw, since the next user gets the same store.
import { defineStore } from 'pinia'
import { computed, reactive, ref } from 'vue'
import { useConfirmation } from '../app/util/confirmation'
import { errorText } from '../app/util/errorText'
import { isLossyText } from '../app/util/lossyText'
import { useFlash } from '../app/util/flash'
import { redisProfileApi, useConnectionSession } from '../app/connections'
import {
  changesKeys,
  cleanNodes,
  isJsonContainer,
  redisApi,
  redisDb,
  redisPort,
  replyText,
  splitCommandLine,
  splitKeyEntries,
  type RedisKeyValue,
  type RedisRecord,
} from './redisApi'
import { layoutJson } from './jsonLayout'

export const FLASH_MS = 2800
export const JOB_ID = 'redis-session'
/** Types are asked for at most this many keys of a scan, in one call. */
export const TYPED_KEYS = 2000
export const NEW_KEY_TYPES = ['string', 'list', 'set', 'hash', 'zset'] as const
export type NewKeyType = (typeof NEW_KEY_TYPES)[number]

export interface ConsoleEntry {
  cmd: string
  result: string
  error: boolean
}

export interface NewKeyForm {
  open: boolean
  key: string
  type: NewKeyType
  value: string
  ttl: number
  items: string[]
  fields: { field: string; value: string }[]
  members: { member: string; score: number }[]
}

const freshNewKey = (): Omit<NewKeyForm, 'open'> => ({
  key: '',
  type: 'string',
  value: '',
  ttl: 0,
  items: [''],
  fields: [{ field: '', value: '' }],
  members: [{ member: '', score: 0 }],
})

const ttlNumber = (v: unknown): number => {
  const n = Number(v)
  return Number.isFinite(n) ? n : 0
}

const emptyForm = () => ({
  host: '',
  port: 6379 as number | string,
  username: '',
  password: '',
  db: 0 as number | string,
  cluster: false,
  nodes: [] as string[],
})

export const useRedisStore = defineStore('redis', () => {
  const flash = useFlash(FLASH_MS)
  const { confirmation, ask, clear: clearConfirmation } = useConfirmation()
  const form = reactive(emptyForm())
  const keys = ref<string[]>([])
  /** The bytes (hex) of the listed keys that are not UTF-8, by their text: what names them in commands. */
  const rawKeys = ref<Record<string, string>>({})
  const types = ref<Record<string, string>>({})
  const pattern = ref('*')
  const scanning = ref(false)
  const selectedKey = ref<string | null>(null)
  const value = ref<RedisKeyValue | null>(null)
  const consoleLine = ref('')
  const consoleHistory = ref<ConsoleEntry[]>([])

  // The key view's own state.
  const text = ref('')
  const format = ref<'plain' | 'json'>('plain')
  const ttlField = ref<number>(0)
  const listInput = ref('')
  const setInput = ref('')
  const hashInput = reactive({ field: '', value: '' })
  const zsetInput = reactive({ member: '', score: 0 })
  const newKey = reactive<NewKeyForm>({ open: false, ...freshNewKey() })
  /** A string value that arrived with bytes replaced by U+FFFD: saving it would overwrite them. */
  const readOnlyText = computed(() => value.value?.keyType === 'string' && isLossyText(value.value.value))

  const session = useConnectionSession<RedisRecord>({
    flash,
    profileApi: redisProfileApi,
    profileToSave,
    native: redisApi,
    desktopOnly: 'Redis sadece masaüstünde',
    missing: (record) => (record.host ? null : 'Host gerekli'),
    titleOf: (record) => record.name || `${record.host}:${redisPort(record.port)}`,
    job: { id: JOB_ID, label: (title) => `Redis: ${title}`, path: '/server/redis', icon: 'pi pi-bolt' },
    opened: () => scan(),
    closed() {
      keys.value = []
      rawKeys.value = {}
      selectedKey.value = null
      value.value = null
      consoleHistory.value = []
    },
    forget,
  })
  const { sessionId, listMode } = session

  function profileToSave() {
    if (!form.host) return 'Host gerekli'
    const port = redisPort(form.port)
    const data: Record<string, unknown> = { host: form.host, port }
    if (form.username) data.username = form.username
    if (form.password) data.password = form.password
    data.db = redisDb(form.db)
    if (form.cluster) {
      data.cluster = true
      const nodes = cleanNodes(form.nodes)
      if (nodes.length) data.nodes = nodes
    }
    return { name: `${form.host}:${port}`, data }
  }

  async function scan() {
    const id = sessionId.value
    if (!id) return
    scanning.value = true
    try {
      let list: string[]
      try {
        const listed = splitKeyEntries(await redisApi.keys(id, pattern.value))
        list = listed.keys
        rawKeys.value = listed.raw
      } catch (e) {
        flash.show(errorText(e))
        return
      }
      keys.value = list
      try {
        // A key given by its bytes has no text to ask its type by: it goes without a badge.
        const named = list.slice(0, TYPED_KEYS).filter((k) => !Object.hasOwn(rawKeys.value, k))
        types.value = await redisApi.types(id, named)
      } catch {
        types.value = {}
      }
    } finally {
      scanning.value = false
    }
  }

  /** Format (`indent`) or minify at the user's word: only the white space between tokens changes. */
  function formatText(indent: boolean): boolean {
    const laid = layoutJson(text.value, indent)
    if (laid === undefined) {
      flash.show('Geçersiz JSON')
      return false
    }
    text.value = laid
    return true
  }

  /** The bytes that name the key when it is not UTF-8, else nothing (its text names it). */
  const rawOf = (k: string | null) => (k !== null && Object.hasOwn(rawKeys.value, k) ? rawKeys.value[k] : undefined)

  async function openKey(key: string) {
    listMode.value = false
    const id = sessionId.value
    if (!id) return
    selectedKey.value = key
    let kv: RedisKeyValue
    try {
      kv = await redisApi.get(id, key, rawOf(key))
    } catch (e) {
      flash.show(errorText(e))
      return
    }
    value.value = kv
    ttlField.value = kv.ttl > 0 ? kv.ttl : 0
    if (kv.keyType === 'string') {
      text.value = kv.value == null ? '' : String(kv.value)
      // The text stays as it is stored, so that a save writes back only what the user changed; a text
      // that lost bytes opens as plain text, read-only.
      format.value = !isLossyText(text.value) && isJsonContainer(text.value) ? 'json' : 'plain'
    } else {
      text.value = ''
    }
  }

  const reopen = () => (selectedKey.value !== null ? openKey(selectedKey.value) : Promise.resolve())

  /** Switches the editor only; the text changes when the user asks to format or minify. */
  function setFormat(next: 'plain' | 'json') {
    format.value = next
  }

  async function saveString() {
    const id = sessionId.value, key = selectedKey.value
    if (!id || key === null || readOnlyText.value) return
    try {
      await redisApi.set(id, key, text.value, ttlField.value > 0 ? ttlField.value : null, rawOf(key))
    } catch (e) {
      return flash.show(errorText(e))
    }
    flash.show('Kaydedildi')
    await reopen()
  }

  async function applyTtl() {
    const id = sessionId.value, key = selectedKey.value
    if (!id || key === null) return
    try {
      await redisApi.expire(id, key, ttlNumber(ttlField.value), rawOf(key))
    } catch (e) {
      return flash.show(errorText(e))
    }
    flash.show('TTL güncellendi')
    await reopen()
  }

  /** Sends one collection edit; true when it worked (the key is then read anew). */
  async function edit(args: unknown[], done?: string): Promise<boolean> {
    const id = sessionId.value
    if (!id || selectedKey.value === null) return false
    try {
      await redisApi.command(id, args.map((a) => String(a)), rawOf(selectedKey.value))
    } catch (e) {
      flash.show(errorText(e))
      return false
    }
    if (done) flash.show(done)
    await reopen()
    return true
  }

  const key = () => selectedKey.value ?? ''

  async function addListItem() {
    if (await edit(['RPUSH', key(), listInput.value])) listInput.value = ''
  }
  const setListItem = (index: number, item: string) => edit(['LSET', key(), index, item], 'Güncellendi')
  const removeListItem = (item: string) => edit(['LREM', key(), 1, item])

  async function addSetMember() {
    if (!setInput.value) return
    if (await edit(['SADD', key(), setInput.value])) setInput.value = ''
  }
  const removeSetMember = (member: string) => edit(['SREM', key(), member])

  async function addHashField() {
    if (!hashInput.field) return
    if (await edit(['HSET', key(), hashInput.field, hashInput.value])) Object.assign(hashInput, { field: '', value: '' })
  }
  const setHashField = (field: string, v: string) => edit(['HSET', key(), field, v], 'Kaydedildi')
  const removeHashField = (field: string) => edit(['HDEL', key(), field], 'Silindi')

  async function addZsetMember() {
    if (!zsetInput.member) return
    if (await edit(['ZADD', key(), ttlNumber(zsetInput.score), zsetInput.member])) {
      Object.assign(zsetInput, { member: '', score: 0 })
    }
  }
  const removeZsetMember = (member: string) => edit(['ZREM', key(), member])

  async function renameKey() {
    const id = sessionId.value, old = selectedKey.value
    if (old === null) return
    const next = window.prompt('Yeni anahtar adı:', old)
    if (!next || next === old || !id) return
    try {
      await redisApi.command(id, ['RENAME', old, next], rawOf(old))
    } catch (e) {
      return flash.show(errorText(e))
    }
    flash.show('Yeniden adlandırıldı')
    forgetRaw(old, next)
    selectedKey.value = next
    keys.value = [...keys.value.filter((k) => k !== old && k !== next), next].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    await openKey(next)
  }

  /** The keys are gone from the server (or now named by text): their bytes are no longer needed. */
  function forgetRaw(...gone: string[]) {
    const next = { ...rawKeys.value }
    for (const k of gone) delete next[k]
    rawKeys.value = next
  }

  function askDeleteKey(target: string) {
    ask('Anahtarı Sil', `“${target}” silinsin mi?`, async () => {
      const id = sessionId.value
      if (!id) return
      try {
        await redisApi.del(id, target, rawOf(target))
      } catch (e) {
        return flash.show(errorText(e))
      }
      forgetRaw(target)
      keys.value = keys.value.filter((k) => k !== target)
      if (selectedKey.value === target) {
        selectedKey.value = null
        value.value = null
      }
      flash.show('Silindi')
    })
  }

  function openNewKey() {
    Object.assign(newKey, { open: true, ...freshNewKey() })
  }

  async function createKey() {
    const id = sessionId.value
    const name = newKey.key.trim()
    if (!id || !name) return flash.show('Anahtar adı gerekli')
    const ttl = ttlNumber(newKey.ttl)
    try {
      if (newKey.type === 'string') {
        await redisApi.set(id, name, newKey.value, ttl > 0 ? ttl : null)
      } else {
        let args: string[]
        if (newKey.type === 'list' || newKey.type === 'set') {
          const items = newKey.items.filter((i) => i !== '')
          if (!items.length) return flash.show('En az bir öğe gir')
          args = [newKey.type === 'list' ? 'RPUSH' : 'SADD', name, ...items]
        } else if (newKey.type === 'hash') {
          const rows = newKey.fields.filter((f) => f.field.trim() !== '')
          if (!rows.length) return flash.show('En az bir alan gir')
          args = ['HSET', name, ...rows.flatMap((r) => [r.field, r.value])]
        } else {
          const rows = newKey.members.filter((m) => m.member.trim() !== '')
          if (!rows.length) return flash.show('En az bir üye gir')
          args = ['ZADD', name, ...rows.flatMap((r) => [String(ttlNumber(r.score)), r.member])]
        }
        await redisApi.command(id, args)
        if (ttl > 0) await redisApi.command(id, ['EXPIRE', name, String(ttl)])
      }
    } catch (e) {
      return flash.show(errorText(e))
    }
    flash.show('Anahtar oluşturuldu')
    newKey.open = false
    await scan()
  }

  async function runConsole() {
    const id = sessionId.value
    const line = consoleLine.value.trim()
    if (!id || !line) return
    try {
      const reply = await redisApi.command(id, splitCommandLine(line))
      consoleHistory.value.push({ cmd: line, result: replyText(reply), error: false })
    } catch (e) {
      consoleHistory.value.push({ cmd: line, result: errorText(e), error: true })
    }
    consoleLine.value = ''
    if (changesKeys(line)) await scan()
  }

  /** What a sign-out clears besides the session: nobody is signed in any more. */
  function forget() {
    Object.assign(form, emptyForm())
    keys.value = []
    rawKeys.value = {}
    types.value = {}
    pattern.value = '*'
    scanning.value = false
    selectedKey.value = null
    value.value = null
    consoleLine.value = ''
    consoleHistory.value = []
    clearConfirmation()
    text.value = ''
    format.value = 'plain'
    ttlField.value = 0
    listInput.value = ''
    setInput.value = ''
    Object.assign(hashInput, { field: '', value: '' })
    Object.assign(zsetInput, { member: '', score: 0 })
    Object.assign(newKey, { open: false, ...freshNewKey() })
  }

  return {
    ...session, flashText: flash.text, say: flash.show, form, keys, rawKeys, types, pattern,
    scanning, selectedKey, value, consoleLine, consoleHistory, confirmation, text, format, ttlField, listInput,
    setInput, hashInput, zsetInput, newKey, readOnlyText,
    scan, openKey, setFormat, formatText, saveString, applyTtl,
    addListItem, setListItem, removeListItem, addSetMember, removeSetMember, addHashField, setHashField,
    removeHashField, addZsetMember, removeZsetMember, renameKey, askDeleteKey, openNewKey, createKey, runConsole,
  }
})
