// What every route family is given, and the shape of a route family.

import type { Accounts } from './accounts.ts';
import type { Faults } from './faults.ts';
import type { NotificationsHub } from './hub/notifications_hub.ts';
import type { Recorder } from './recorder.ts';
import type { Router } from './router.ts';
import type { Store } from './store.ts';
import type { VoiceServer } from './voice_server.ts';

export interface Service {
  store: Store;
  accounts: Accounts;
  hub: NotificationsHub;
  // Further hubs by path (the watch-party hub), added by their route families; same protocol.
  hubs: Map<string, NotificationsHub>;
  recorder: Recorder;
  faults: Faults;
  voice: VoiceServer;
}

// A route family registers its REST routes (full paths, "/api/..." for the service's API and
// "/__control/..." for the tests' control endpoints) and any hub methods it answers.
export interface RouteFamily {
  name: string;
  register(router: Router, service: Service): void;
}
