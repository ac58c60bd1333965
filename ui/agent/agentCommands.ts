// The device agent's native commands and its event, typed for `invoke` and `listen`.

/** This device's registration with the service, as the native side holds it. */
export interface AgentIdentity {
  deviceId: number
  deviceKey: string
}

/** Settings body of a device's agent access. */
export interface AgentSettingsBody {
  enabled: boolean
  allowAllConnections: boolean
  connectionIds: number[]
}

/** One status of a job that runs on this device (the payload of "agent:job"). */
export interface JobEvent {
  jobId: string
  kind: string
  connectionName: string
  status: 'running' | 'done' | 'error'
  label: string
  error: string | null
}

declare module '../app/native/commands' {
  interface CommandMap {
    agent_run_job: { args: { job: unknown }; answer: null }
    agent_identity: { args: void; answer: AgentIdentity | null }
    agent_device_put: { args: { deviceId: number; body: AgentSettingsBody }; answer: unknown }
  }
  interface EventMap {
    'agent:job': JobEvent
  }
}
