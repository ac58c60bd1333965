// The watch-party area: the lobby page and the room route, one cached room screen per code.
import type { AreaDefinition } from '../app/area'

export const watchArea: AreaDefinition = {
  id: 'watch',
  pages: { '/media/watch-party': () => import('./WatchPartyLobby.vue') },
  routes: [
    {
      path: '/media/watch-party/:code',
      name: 'watch-party-room',
      component: () => import('./WatchPartyRoom.vue'),
      meta: { title: 'Medya — Party ile İzle' },
    },
  ],
}
