// The `gamemanager` store: the project list and the open project with its lists. Projects are held
// elevated (owners and admins with every right); a list is replaced only by an answer whose `data` is a
// list, so a failed load keeps the previous one.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { gameManagerApi, type Maintenance, type Member, type MessageRecord, type PlatformRecord, type Project } from './gameManagerApi'
import { elevate } from './gmRules'

export function defaultMaintenance(project: Project | null): Maintenance {
  return { isEnabled: false, messages: {}, variables: {}, defaultLanguage: project?.languages?.[0] ?? 'tr', bypassIps: [] }
}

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

  return {
    projects, loading, project, members, versions, errors, warnings, maintenance, languages, platforms,
    loadProjects, open, refreshProject, close, loadMembers, loadVersions, loadErrors, loadWarnings, loadMaintenance,
  }
})
