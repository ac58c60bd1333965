// The Redis area: the Redis page of the server section.
import type { AreaDefinition } from '../app/area'

export const redisArea: AreaDefinition = {
  id: 'redis',
  pages: {
    '/server/redis': () => import('./RedisView.vue'),
  },
}
