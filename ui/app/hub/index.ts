// The notifications hub and the sign-in lifecycle, as the frame and the areas use them.
export { useConnectivityStore, type ConnectivityState } from './connectivityStore'
export {
  connectNotificationsHub,
  registerHubHandlers,
  currentHub,
  hubUrl,
  RECONNECT_DELAYS_MS,
  type HubLink,
} from './connection'
export { installAuthLifecycle, WATCHDOG_MS } from './lifecycle'
export {
  registerHubMethod,
  registerHubConnected,
  registerLifecycle,
  type HubInvoker,
  type HubMethodHandler,
  type LifecycleHooks,
} from './registry'
