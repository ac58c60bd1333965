// The tools area: the network and archive views.
import type { AreaDefinition } from '../app/area'

export const toolsArea: AreaDefinition = {
  id: 'tools',
  pages: {
    '/tools/network': () => import('./NetworkView.vue'),
    '/tools/archive': () => import('./ArchiveView.vue'),
  },
}
