// The account area: the profile page, any user's public profile, and the avatar address the frame's
// top bar uses.
import type { AreaDefinition } from '../app/area'
import { avatarUrl } from './accountApi'

export const accountArea: AreaDefinition = {
  id: 'account',
  routes: [
    { path: '/profile', name: 'profile', component: () => import('./ProfileView.vue'), meta: { title: 'Profil' } },
    { path: '/profile/:username', name: 'public-profile', component: () => import('./PublicProfileView.vue'), meta: { title: 'Profil' } },
  ],
  avatarUrl: (fileId) => avatarUrl(fileId),
}
