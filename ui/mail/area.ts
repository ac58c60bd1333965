// The mail area: the mail page, and the new-mail poller that runs while a user is signed in.
import type { AreaDefinition } from '../app/area'
import { onDemand } from '../app/util/onDemand'

// The poller loads with the first sign-in, not with the page; a page that starts signed out has none to stop.
const poller = onDemand(() => import('./poller'))

export const mailArea: AreaDefinition = {
  id: 'mail',
  pages: {
    '/server/mail': () => import('./MailView.vue'),
  },
  lifecycle: { onSignIn: () => poller((m) => m.startMailPoller()), onSignOut: () => poller.ifStarted((m) => m.stopMailPoller()) },
}
