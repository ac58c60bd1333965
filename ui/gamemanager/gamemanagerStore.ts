// The `gamemanager` store: the project list and the open project with its lists, and the changes to its
// error codes and warnings. Projects are held elevated (owners and admins with every right); a list is
// replaced only by an answer whose `data` is a list, so a failed load keeps the previous one.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { gameManagerApi, type Maintenance, type Member, type MessageRecord, type PlatformRecord, type Project } from './gameManagerApi'
import { elevate, messageBody, messageProblem, type MessageDraft } from './gmRules'

export function defaultMaintenance(project: Project | null): Maintenance {
  return { isEnabled: false, messages: {}, variables: {}, defaultLanguage: project?.languages?.[0] ?? 'tr', bypassIps: [] }
}

export type MessageKind = 'error' | 'warning'

const failure = (r: { ok: boolean; error?: string }, fallback: string) => (!r.ok && r.error) || fallback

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

  return {
    projects, loading, project, members, versions, errors, warnings, maintenance, languages, platforms,
    loadProjects, open, refreshProject, close, loadMembers, loadVersions, loadErrors, loadWarnings, loadMaintenance,
    messageSaving, toggleMessage, saveMessage, removeMessage, messagesChanged,
  }
})
