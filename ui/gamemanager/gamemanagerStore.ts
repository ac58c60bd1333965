// The `gamemanager` store: the project list and the open project with its lists, and the changes to its
// error codes and warnings. Projects are held elevated (owners and admins with every right); a list is
// replaced only by an answer whose `data` is a list, so a failed load keeps the previous one. A change
// answers null once the service has it, else the text that says why not; the tab shows either.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { errorText } from '../app/util/errorText'
import { latestAsk } from '../app/util/latestAsk'
import {
  gameManagerApi,
  PERMISSION_FLAGS,
  type Flags,
  type FriendCandidate,
  type Maintenance,
  type Member,
  type MessageRecord,
  type PlatformRecord,
  type Project,
  type VersionRow,
} from './gameManagerApi'
import { elevate, messageBody, messageProblem, responseText, versionRowsProblem, type MessageDraft } from './gmRules'
import { failureText } from '../app/api/errors'

export function defaultMaintenance(project: Project | null): Maintenance {
  return { isEnabled: false, messages: {}, variables: {}, defaultLanguage: project?.languages?.[0] ?? 'tr', bypassIps: [] }
}

export type MessageKind = 'error' | 'warning'

export interface ProjectFields {
  name: string
  description: string
  domain: string
}

/** A member being added (no `id`) or having their role and rights changed. */
export type MemberDraft = { id?: number; userId: number; username: string; role: string } & Flags

export interface VersionDraft {
  id?: number
  platform: string
  versions: VersionRow[]
}

const failure = (r: { ok: boolean; status?: number; error?: string }, fallback: string) => failureText(r, fallback)

/** The endpoint tester gives up on an endpoint that has not answered by then. */
export const TESTER_TIMEOUT_MS = 15_000

export const useGameManagerStore = defineStore('gamemanager', () => {
  const projects = ref<Project[]>([])
  const loading = ref(false)
  const project = ref<Project | null>(null)
  const members = ref<Member[]>([])
  const versions = ref<PlatformRecord[]>([])
  const errors = ref<MessageRecord[]>([])
  const warnings = ref<MessageRecord[]>([])
  const maintenance = ref<Maintenance | null>(null)
  const languages = computed(() => project.value?.languages ?? [])
  const platforms = computed(() => project.value?.platforms ?? [])

  async function loadProjects(): Promise<void> {
    loading.value = true
    try {
      const r = await gameManagerApi.projects()
      if (r.ok && Array.isArray(r.data?.data)) projects.value = r.data.data.map(elevate)
    } finally {
      loading.value = false
    }
  }

  const openId = () => project.value?.id

  async function loadMembers(): Promise<void> {
    const id = openId()
    if (id === undefined) return
    const r = await gameManagerApi.members(id)
    if (r.ok && Array.isArray(r.data?.data) && openId() === id) members.value = r.data.data
  }
  async function loadVersions(): Promise<void> {
    const id = openId()
    if (id === undefined) return
    const r = await gameManagerApi.versions(id)
    if (r.ok && Array.isArray(r.data?.data) && openId() === id) versions.value = r.data.data
  }
  async function loadErrors(): Promise<void> {
    const id = openId()
    if (id === undefined) return
    const r = await gameManagerApi.errors(id)
    if (r.ok && Array.isArray(r.data?.data) && openId() === id) errors.value = r.data.data
  }
  async function loadWarnings(): Promise<void> {
    const id = openId()
    if (id === undefined) return
    const r = await gameManagerApi.warnings(id)
    if (r.ok && Array.isArray(r.data?.data) && openId() === id) warnings.value = r.data.data
  }
  async function loadMaintenance(): Promise<void> {
    const id = openId()
    if (id === undefined) return
    const r = await gameManagerApi.maintenance(id)
    if (openId() !== id) return
    maintenance.value = r.ok && r.data?.data ? r.data.data : defaultMaintenance(project.value)
  }

  async function open(id: number): Promise<boolean> {
    const r = await gameManagerApi.project(id)
    if (!r.ok || !r.data?.data) return false
    const p = elevate(r.data.data)
    project.value = p
    members.value = []
    versions.value = []
    errors.value = []
    warnings.value = []
    maintenance.value = null
    const loads: Promise<void>[] = [loadMembers()]
    if (p.canViewVersions) loads.push(loadVersions())
    if (p.canViewErrors) loads.push(loadErrors())
    if (p.canViewWarnings) loads.push(loadWarnings())
    if (p.canViewMaintenance) loads.push(loadMaintenance())
    await Promise.all(loads)
    return true
  }

  async function refreshProject(): Promise<void> {
    const id = openId()
    if (id === undefined) return
    const r = await gameManagerApi.project(id)
    if (r.ok && r.data?.data && openId() === id) project.value = elevate(r.data.data)
  }

  function close(): void {
    project.value = null
  }

  // ---- the project, its languages and platforms, maintenance, versions and members ---------------------

  /** The new project's or the open project's fields are on their way to the service. */
  const projectSaving = ref(false)

  /** A new project: its id once the service has made it, else the text that says why not. */
  async function createProject(fields: ProjectFields): Promise<{ id: number } | { error: string }> {
    if (!fields.name.trim()) return { error: 'Proje adı gerekli' }
    projectSaving.value = true
    const r = await gameManagerApi.create({ name: fields.name.trim(), description: fields.description.trim() || undefined, domain: fields.domain.trim() || undefined })
    projectSaving.value = false
    if (!r.ok || !r.data?.data) return { error: failure(r, 'Oluşturulamadı') }
    return { id: r.data.data.id }
  }

  /** The open project's fields; the project and the list show the change once the service has it. */
  async function updateProject(fields: ProjectFields & { isActive: boolean }): Promise<string | null> {
    if (!fields.name.trim()) return 'Proje adı gerekli'
    projectSaving.value = true
    const r = await gameManagerApi.update(project.value!.id, { name: fields.name.trim(), description: fields.description.trim(), domain: fields.domain.trim(), isActive: fields.isActive })
    projectSaving.value = false
    if (!r.ok) return 'Kaydedilemedi'
    await refreshProject()
    await loadProjects()
    return null
  }

  async function regenerateKey(): Promise<string | null> {
    const r = await gameManagerApi.regenerateKey(project.value!.id)
    if (!r.ok) return 'Yenilenemedi'
    await refreshProject()
    return null
  }

  async function removeProject(): Promise<string | null> {
    const r = await gameManagerApi.remove(project.value!.id)
    return r.ok ? null : 'Silinemedi'
  }

  /** Which of the two lists is being saved (each has its own chips). */
  const listSaving = ref({ languages: false, platforms: false })

  /** Saves the whole list of languages or platforms. */
  async function saveList(kind: 'languages' | 'platforms', next: string[]): Promise<string | null> {
    const id = project.value!.id
    listSaving.value[kind] = true
    const r = kind === 'languages' ? await gameManagerApi.setLanguages(id, next) : await gameManagerApi.setPlatforms(id, next)
    listSaving.value[kind] = false
    if (!r.ok) return 'Kaydedilemedi'
    await refreshProject()
    return null
  }

  const maintenanceSaving = ref(false)

  async function saveMaintenance(body: Maintenance): Promise<string | null> {
    maintenanceSaving.value = true
    const r = await gameManagerApi.setMaintenance(project.value!.id, body)
    maintenanceSaving.value = false
    if (!r.ok) return 'Kaydedilemedi'
    await loadMaintenance()
    await refreshProject()
    return null
  }

  const versionSaving = ref(false)

  /** Stores a platform's versions (a new record when it has no `id`); the caller shows it with `versionsChanged`. */
  async function saveVersion(draft: VersionDraft): Promise<string | null> {
    const problem = versionRowsProblem(draft.versions)
    if (problem) return problem
    const id = project.value!.id
    versionSaving.value = true
    const r = draft.id !== undefined ? await gameManagerApi.updateVersion(id, draft.id, draft.versions) : await gameManagerApi.createVersion(id, { platform: draft.platform, versions: draft.versions })
    versionSaving.value = false
    return r.ok ? null : 'Kaydedilemedi'
  }

  async function removeVersion(record: PlatformRecord): Promise<string | null> {
    const r = await gameManagerApi.deleteVersion(project.value!.id, record.id)
    return r.ok ? null : 'Silinemedi'
  }

  /** After a change to the versions: the list again, then the project for its counts. */
  async function versionsChanged(): Promise<void> {
    await loadVersions()
    await refreshProject()
  }

  /** The friends that may be added, as the search last typed finds them. */
  const candidates = ref<FriendCandidate[]>([])
  const candidatesLoading = ref(false)
  const candidatesAsk = latestAsk()

  async function loadCandidates(search: string): Promise<void> {
    const mine = candidatesAsk.next()
    candidatesLoading.value = true
    const r = await gameManagerApi.availableFriends(project.value!.id, search.trim() || undefined)
    if (!candidatesAsk.isLatest(mine)) return
    candidatesLoading.value = false
    candidates.value = r.ok && Array.isArray(r.data?.data) ? r.data.data : []
  }

  const memberSaving = ref(false)

  /** Adds a friend or changes a member's role and rights; the caller shows it with `membersChanged`. */
  async function saveMember(draft: MemberDraft): Promise<string | null> {
    if (draft.id === undefined && !draft.userId) return 'Bir arkadaş seç'
    const id = project.value!.id
    const flags = Object.fromEntries(PERMISSION_FLAGS.map((f) => [f, draft[f]]))
    memberSaving.value = true
    const r = draft.id !== undefined ? await gameManagerApi.updateMember(id, draft.id, { role: draft.role, ...flags }) : await gameManagerApi.addMember(id, { userId: draft.userId, role: draft.role, ...flags })
    memberSaving.value = false
    return r.ok ? null : 'Kaydedilemedi'
  }

  async function removeMember(member: Member): Promise<string | null> {
    const r = await gameManagerApi.removeMember(project.value!.id, member.id)
    return r.ok ? null : 'Çıkarılamadı'
  }

  /** After a change to the members: the list again, then the project for its counts. */
  async function membersChanged(): Promise<void> {
    await loadMembers()
    await refreshProject()
  }

  // ---- error codes and warnings ---------------------------------------------------------------------

  /** A message draft is on its way to the service. */
  const messageSaving = ref(false)

  /**
   * Switches a record on or off. The record shows the value sent once the service has it, so that two
   * presses before the first answer (which both send the same value) leave it as the service holds it.
   */
  async function toggleMessage(kind: MessageKind, record: MessageRecord): Promise<void> {
    const id = project.value!.id
    const body = { isActive: !record.isActive }
    const r = kind === 'error' ? await gameManagerApi.updateError(id, record.id, body) : await gameManagerApi.updateWarning(id, record.id, body)
    if (r.ok) record.isActive = body.isActive
  }

  /**
   * Stores a draft (a new record when it has no `id`): null once the service has it, else the text that
   * says why not. The caller then shows the change with `messagesChanged`.
   */
  async function saveMessage(kind: MessageKind, draft: MessageDraft): Promise<string | null> {
    const problem = messageProblem(draft, kind)
    if (problem) return problem
    const id = project.value!.id
    const body = messageBody(draft, kind)
    messageSaving.value = true
    const r = kind === 'error'
      ? draft.id !== undefined ? await gameManagerApi.updateError(id, draft.id, body) : await gameManagerApi.createError(id, body)
      : draft.id !== undefined ? await gameManagerApi.updateWarning(id, draft.id, body) : await gameManagerApi.createWarning(id, body)
    messageSaving.value = false
    return r.ok ? null : failure(r, 'Kaydedilemedi')
  }

  /** Deletes a record: null once the service has deleted it, else the text that says why not. */
  async function removeMessage(kind: MessageKind, record: MessageRecord): Promise<string | null> {
    const id = project.value!.id
    const r = kind === 'error' ? await gameManagerApi.deleteError(id, record.id) : await gameManagerApi.deleteWarning(id, record.id)
    return r.ok ? null : failure(r, 'Silinemedi')
  }

  /** After a change to a list: the list again, then the project for its counts. */
  async function messagesChanged(kind: MessageKind): Promise<void> {
    await (kind === 'error' ? loadErrors() : loadWarnings())
    await refreshProject()
  }

  // ---- the endpoint tester ----------------------------------------------------------------------------

  /** The tester's last answer: its HTTP status (0 when the request failed) and its body as shown. */
  const testStatus = ref<number | null>(null)
  const testBody = ref('')
  const testing = ref(false)
  const testAsk = latestAsk()
  let testAbort: AbortController | null = null

  /** Sends one request to a public endpoint, cut off after `TESTER_TIMEOUT_MS`. */
  async function testEndpoint(url: string): Promise<void> {
    const mine = testAsk.next()
    testAbort?.abort()
    const controller = new AbortController()
    testAbort = controller
    testing.value = true
    testStatus.value = null
    testBody.value = ''
    const timer = setTimeout(() => controller.abort(), TESTER_TIMEOUT_MS)
    try {
      const answer = await gameManagerApi.testEndpoint(url, controller.signal)
      if (!testAsk.isLatest(mine)) return
      testStatus.value = answer.status
      testBody.value = responseText(answer.text)
    } catch (error) {
      if (!testAsk.isLatest(mine)) return
      testStatus.value = 0
      testBody.value = errorText(error, 'İstek başarısız')
    } finally {
      clearTimeout(timer)
      if (testAsk.isLatest(mine)) {
        testing.value = false
        testAbort = null
      }
    }
  }

  /** The tester closed: its request is cut off and its answer is dropped. */
  function endTest(): void {
    testAsk.drop()
    testAbort?.abort()
    testAbort = null
    testStatus.value = null
    testBody.value = ''
    testing.value = false
  }

  return {
    projects, loading, project, members, versions, errors, warnings, maintenance, languages, platforms,
    loadProjects, open, refreshProject, close, loadMembers, loadVersions, loadErrors, loadWarnings, loadMaintenance,
    messageSaving, toggleMessage, saveMessage, removeMessage, messagesChanged,
    projectSaving, createProject, updateProject, regenerateKey, removeProject, listSaving, saveList,
    maintenanceSaving, saveMaintenance, versionSaving, saveVersion, removeVersion, versionsChanged,
    candidates, candidatesLoading, loadCandidates, memberSaving, saveMember, removeMember, membersChanged,
    testStatus, testBody, testing, testEndpoint, endTest,
  }
})
