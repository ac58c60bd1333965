// The mail area: the mail page, and the new-mail poller that runs while a user is signed in.
import type { AreaDefinition } from '../app/area'
import { startMailPoller, stopMailPoller } from './poller'

export const mailArea: AreaDefinition = {
  id: 'mail',
  pages: {
    '/server/mail': () => import('./MailView.vue'),
  },
  lifecycle: { onSignIn: () => startMailPoller(), onSignOut: () => stopMailPoller() },
}
