// The device agent and the assistant: the assistant page and floating panel, the hub methods of the
// device agent and the assistant's progress, and this device's registration with the hub.
import { defineAsyncComponent } from 'vue'
import type { AreaDefinition } from '../app/area'
import { followDeviceIdentity, installAgentJobHandlers, onDeviceAgentJob, registerAgentDevice } from './bridge'
import { useAssistantStore } from './assistantStore'
import { setAgentAccessPanel } from '../app/frame/profileSlots'
import { assistantPanelState, installAssistantNotifier } from './panelState'

// Shown only on the profile page's agent tab: loaded when first shown.
const AgentAccessPanel = defineAsyncComponent(() => import('./AgentAccessPanel.vue'))
// The floating panel shows in the signed-in frame only: a sign-in page neither loads nor runs it.
const AssistantPanel = defineAsyncComponent(() => import('./AssistantPanel.vue'))

export const agentArea: AreaDefinition = {
  id: 'agent',
  routes: [
    { path: '/assistant', component: () => import('./AssistantView.vue'), meta: { title: 'Asistan' } },
    { path: '/device-agent', component: () => import('./AgentAccessView.vue'), meta: { title: 'Asistan erişimi' } },
  ],
  hubMethods: {
    DeviceAgentJob: (job) => onDeviceAgentJob(job),
    AgentProgress: (payload) => {
      const key = payload && typeof payload === 'object' ? (payload as { key?: unknown }).key : undefined
      useAssistantStore().onProgress(typeof key === 'string' ? key : '')
    },
  },
  hubConnected: (hub) => {
    installAgentJobHandlers()
    return registerAgentDevice(hub)
  },
  startup: () => {
    installAgentJobHandlers()
    followDeviceIdentity()
    // The profile page shows this device's access settings as its agent tab.
    setAgentAccessPanel(AgentAccessPanel)
  },
  shellSetup: () => installAssistantNotifier(),
  overlays: [AssistantPanel],
  // The narrow window has no room for the floating pill: the section sheet opens the assistant instead.
  sheetActions: [{ label: 'Asistan', icon: 'pi pi-sparkles', run: () => assistantPanelState.open() }],
}
