// The mail area's place in the frame: the new-mail poller runs while a user is signed in.
import { registerLifecycle } from '../app/hub/registry'
import { startMailPoller, stopMailPoller } from './poller'

registerLifecycle({ onSignIn: () => startMailPoller(), onSignOut: () => stopMailPoller() })
