// The application's name, version and identifier, and the deployment settings the shell was built with.
import { invoke, type DeploymentSettings } from './bridge'
import { isNativeShell } from './shell'

/** The application name; on the plain web the page title. */
export async function getName(): Promise<string> {
  return isNativeShell() ? invoke('app|name') : document.title
}

/** The application version ("0.1.2"); null on the plain web, which has no installed version. */
export async function getVersion(): Promise<string | null> {
  return isNativeShell() ? invoke('app|version') : null
}

/** The application identifier; null on the plain web. */
export async function getIdentifier(): Promise<string | null> {
  return isNativeShell() ? invoke('app|identifier') : null
}

/** The deployment settings the shell holds; null on the plain web. */
export async function getSettings(): Promise<DeploymentSettings | null> {
  return isNativeShell() ? invoke('app|settings') : null
}
