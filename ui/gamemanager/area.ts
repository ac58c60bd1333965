// The game-manager area: its one page.
import type { AreaDefinition } from '../app/area'

export const gamemanagerArea: AreaDefinition = {
  id: 'gamemanager',
  pages: { '/gamemanager': () => import('./GameManagerView.vue') },
}
