// The SSH area: the terminal workspace with its SFTP panels, a page of the server section.
import type { AreaDefinition } from '../app/area'

export const sshArea: AreaDefinition = {
  id: 'ssh',
  pages: {
    '/server/ssh': () => import('./SshView.vue'),
  },
}
