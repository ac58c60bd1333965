// The voice chat area: the voice room page (desktop only, as the navigation tree says).
import type { AreaDefinition } from '../app/area'

export const voiceArea: AreaDefinition = {
  id: 'voice',
  pages: { '/community/voice': () => import('./VoiceView.vue') },
}
