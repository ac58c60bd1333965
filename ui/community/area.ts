// The community area: the scripts feed and the app store.
import type { AreaDefinition } from '../app/area'

export const communityArea: AreaDefinition = {
  id: 'community',
  pages: {
    '/community/feed': () => import('./CommunityScriptsView.vue'),
    '/community/apps': () => import('./CommunityAppsView.vue'),
  },
}
