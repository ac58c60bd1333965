// The web side of the device agent: this device's registration with the notifications hub, the jobs the
// hub pushes (handed to the native agent unchanged), the native job events as entries of the running-jobs
// list, and the REST calls of the access panel. Everything here is for the desktop app only.
import { apiClient, type ApiResult } from '../app/api/client'
import { currentHub } from '../app/hub/connection'
import type { HubInvoker } from '../app/hub/registry'
import { invoke, listen } from '../app/native/bridge'
import { isDesktopApp } from '../app/platform'
import { useJobsStore } from '../app/stores/jobsStore'
import { errorText } from '../app/util/errorText'
import { emitWindowEvent, onWindowEvent } from '../app/util/events'
import type { AgentIdentity, AgentSettingsBody, JobEvent } from './agentCommands'
import './agentCommands'

export const AGENT_JOB_PATH = '/profile?tab=agent'

/** This device's identity, or null outside the desktop app, for an unregistered device or a failure. */
export async function readAgentIdentity(): Promise<AgentIdentity | null> {
  if (!isDesktopApp()) return null
  try {
    return (await invoke('agent_identity')) ?? null
  } catch {
    return null
  }
}

/** After each hub (re)connection: tells the hub which registered device this connection runs on. */
export async function registerAgentDevice(hub: HubInvoker): Promise<void> {
  const identity = await readAgentIdentity()
  if (!identity) return
  try {
    await hub.invoke('RegisterAgentDevice', identity.deviceId, identity.deviceKey)
  } catch (error) {
    const message = errorText(error)
    if (message.includes('device_revoked_or_unknown')) return
    console.warn('RegisterAgentDevice', message)
  }
}

/**
 * A device set up, re-keyed or taken over after the hub connected is told to the hub at once, so that
 * the service counts it as reachable without waiting for a reconnection. Returns the function that stops.
 */
export function followDeviceIdentity(hubOf: () => HubInvoker | null = currentHub): () => void {
  return onWindowEvent('device:identity-changed', () => {
    const hub = hubOf()
    if (hub) void registerAgentDevice(hub)
  })
}

/** Hands a pushed job to the native agent as it came; the web side neither checks nor changes it. */
export async function onDeviceAgentJob(job: unknown): Promise<void> {
  if (!isDesktopApp()) return
  try {
    await invoke('agent_run_job', { job })
  } catch (error) {
    console.warn('agent_run_job', errorText(error))
  }
}

/** One entry of the running-jobs list per job, from its native events. */
export function onJobEvent(event: JobEvent): void {
  const jobs = useJobsStore()
  const id = `agent-${event.jobId}`
  if (event.status === 'running') {
    jobs.start({ id, label: event.label, path: AGENT_JOB_PATH, icon: 'pi pi-sparkles' })
  } else {
    jobs.finish(id, event.status === 'error' ? 'error' : 'done', event.error ?? undefined)
  }
  emitWindowEvent('agent:jobs-changed')
}

let listening: Promise<unknown> | null = null

/** Listens to the native job events once per page (however many hub connections are made). */
export function installAgentJobHandlers(): void {
  if (!isDesktopApp() || listening) return
  listening = listen('agent:job', (e) => onJobEvent(e.payload)).catch((error: unknown) => {
    listening = null
    console.warn('agent:job', errorText(error))
  })
}

export function resetAgentBridgeForTests(): void {
  listening = null
}

/** A device as the service lists it for the access panel. */
export interface AgentDevice {
  deviceId: number
  name: string
  platform: string
  online: boolean
  lastSeenAt?: string | null
  enabled: boolean
  allowAll: boolean
  connectionIds?: number[]
}

/** A job of a device's history. */
export interface AgentHistoryJob {
  jobId?: string
  id?: string | number
  kind: string
  connectionName?: string | null
  args?: Record<string, unknown> | null
  status: string
  error?: string | null
  createdAt?: string | null
}

export const deviceAgentApi = {
  devices: (): Promise<ApiResult<AgentDevice[]>> => apiClient.get<AgentDevice[]>('/device-agent/devices'),
  jobs: (deviceId: number, limit = 50): Promise<ApiResult<AgentHistoryJob[] | { items: AgentHistoryJob[] }>> =>
    apiClient.get(`/device-agent/jobs?deviceId=${encodeURIComponent(String(deviceId))}&limit=${limit}`),
  /** This device: through the native side, whose request carries the device's own headers. */
  saveHere: (deviceId: number, body: AgentSettingsBody): Promise<unknown> =>
    invoke('agent_device_put', { deviceId, body }),
  saveRemote: (deviceId: number, body: AgentSettingsBody): Promise<ApiResult<unknown>> =>
    apiClient.put(`/device-agent/devices/${encodeURIComponent(String(deviceId))}`, body),
}
